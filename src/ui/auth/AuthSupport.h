#pragma once

#include "base/Error.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace quorlai {

// What a signed-out screen shows for a failed request: the service's own words for a refusal, the
// error's sentence otherwise.
QString authErrorText(const Error& error);

// The resend lock of a code screen: counts whole seconds down to zero and stops there. One per screen;
// starting it again replaces the running count. It ends with the screen that owns it.
class ResendCountdown : public QObject {
    Q_OBJECT
public:
    explicit ResendCountdown(QObject* parent = nullptr);

    int value() const { return m_value; }
    bool isRunning() const { return m_timer.isActive(); }
    void start(int seconds);
    void stop();
    // Interval of one step; tests shorten it.
    void setStepMs(int ms) { m_timer.setInterval(ms); }

Q_SIGNALS:
    void valueChanged(int value);

private:
    void tick();

    QTimer m_timer;
    int m_value = 0;
};

} // namespace quorlai
