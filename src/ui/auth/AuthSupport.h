#pragma once

#include "base/Error.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

namespace quorlai {

// What a signed-out screen shows for a failed request: the service's own words for a refusal, the
// error's sentence otherwise.
QString authErrorText(const Error& error);

// The resend lock of a code screen: counts whole seconds down to zero and stops there. One per screen;
// starting it again replaces the running count. It ends with the screen that owns it. While the screen it
// follows is hidden or its window minimised the count does not tick; shown again, it takes off the steps
// that passed meanwhile.
class ResendCountdown : public QObject {
    Q_OBJECT
public:
    explicit ResendCountdown(QObject* parent = nullptr);

    int value() const { return m_value; }
    // Counting down, whether ticking now or waiting for its screen.
    bool isRunning() const { return m_counting; }
    bool isTicking() const { return m_timer.isActive(); }
    void start(int seconds);
    void stop();
    // Interval of one step; tests shorten it.
    void setStepMs(int ms) { m_timer.setInterval(ms); }
    // Ticks only while `screen` shows.
    void followVisibility(QWidget* screen);

Q_SIGNALS:
    void valueChanged(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    void pause();
    void resume();

    QTimer m_timer;
    int m_value = 0;
    bool m_counting = false;
    bool m_shown = true;
    // Since the count stopped ticking for its hidden screen.
    QElapsedTimer m_paused;
};

} // namespace quorlai
