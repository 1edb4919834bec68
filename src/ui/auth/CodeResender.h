#pragma once

#include "api/MessageResponse.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

class ResendCountdown;

// The "send a new code" link of a code screen: runs the screen's request, locks the link for whole
// seconds after each code that went out, and words the link. Without a lock (0 seconds) the link is
// never locked and requests may overlap; with one, a request on its way also locks it.
class CodeResender : public QObject {
    Q_OBJECT
public:
    using Request = std::function<QCoro::Task<MessageResponse>()>;

    CodeResender(Request request, int lockSeconds, QObject* parent);

    ResendCountdown& countdown() const { return *m_countdown; }
    bool isSending() const { return m_sending > 0; }
    bool isLocked() const;
    // Locks the link for the whole time from now: a screen that has just asked for a code.
    void lock();
    // Leaves the count where it is: the code was accepted.
    void stop();
    // `sending` (when given) while a request runs; else "Resend in 12s" while locked by the count;
    // else `idle`.
    QString title(const QString& idle, const QString& sending = {}) const;
    // Sends the request unless the link is locked; false when it did not.
    bool resend();

Q_SIGNALS:
    // A request is about to go out.
    void started();
    // A request ended: `failure` is the error's sentence for every error, absent on success (the lock
    // runs by then).
    void finished(const std::optional<QString>& failure);
    // The lock or the title may have changed.
    void changed();

private:
    QCoro::Task<> send();

    Request m_request;
    int m_lockSeconds;
    int m_sending = 0;
    ResendCountdown* m_countdown;
};

} // namespace quorlai
