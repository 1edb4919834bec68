#pragma once

#include <QObject>
#include <functional>
#include <utility>

namespace quorlai {

// A call made once on a later turn of the event loop, however often it is asked for until then. It is a
// posted call, so it runs ahead of the next paint, and it is dropped with its owner.
class LaterCall {
public:
    LaterCall(QObject* owner, std::function<void()> call) : m_owner(owner), m_call(std::move(call)) {}
    LaterCall(const LaterCall&) = delete;
    LaterCall& operator=(const LaterCall&) = delete;

    void request() {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(
            m_owner,
            [this] {
                m_pending = false;
                m_call();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* m_owner;
    std::function<void()> m_call;
    bool m_pending = false;
};

} // namespace quorlai
