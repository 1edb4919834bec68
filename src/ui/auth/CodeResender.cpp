/*
 * Runs a request to send a code again and, after a success, locks further ones for a countdown.
 * resend() starts the coroutine, which reports back through finished and changed.
 */
#include "ui/auth/CodeResender.h"

#include "base/Error.h"
#include "base/Launch.h"
#include "ui/auth/AuthSupport.h"

#include <QPointer>
#include <QWidget>

namespace quorlai {

CodeResender::CodeResender(Request request, int lockSeconds, QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_lockSeconds(lockSeconds),
      m_countdown(new ResendCountdown(this)) {
    connect(m_countdown, &ResendCountdown::valueChanged, this, &CodeResender::changed);
    // The count on screen ticks only while its screen shows.
    if (auto* screen = qobject_cast<QWidget*>(parent))
        m_countdown->followVisibility(screen);
}

// With a lock time of 0 this is never true, so sends may overlap; m_sending is therefore a count.
bool CodeResender::isLocked() const {
    return m_lockSeconds > 0 && (isSending() || m_countdown->value() > 0);
}

void CodeResender::lock() {
    m_countdown->start(m_lockSeconds);
}

void CodeResender::stop() {
    m_countdown->stop();
}

QString CodeResender::title(const QString& idle, const QString& sending) const {
    if (isSending() && !sending.isEmpty())
        return sending;
    if (m_countdown->value() > 0)
        return QStringLiteral("Resend in %1s").arg(m_countdown->value());
    return idle;
}

bool CodeResender::resend() {
    if (isLocked())
        return false;
    // Counted before the signals, so their handlers already see a send under way.
    ++m_sending;
    Q_EMIT started();
    Q_EMIT changed();
    launch(send());
    return true;
}

QCoro::Task<> CodeResender::send() {
    // The object may be destroyed during the wait; the guard is checked before any member is
    // touched.
    QPointer<CodeResender> self(this);
    std::optional<QString> failure;
    try {
        co_await m_request();
    } catch (const Error& error) {
        failure = error.message();
    }
    if (!self)
        co_return;
    --m_sending;
    // A failure starts no countdown, so the user can retry at once.
    if (!failure && m_lockSeconds > 0)
        lock();
    Q_EMIT finished(failure);
    Q_EMIT changed();
}

} // namespace quorlai
