#include "base/SerialQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quorlai {

void SerialQueue::release() {
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // The queue stays busy and passes straight to the next waiter. It resumes from the event loop,
    // not from inside the finishing operation, so long queues never nest stack frames.
    auto next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace quorlai
