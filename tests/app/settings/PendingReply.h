#pragma once

#include <coroutine>
#include <utility>

namespace quorlai::test {

// A reply the test holds back: a request that does `co_await reply.wait()` waits until the test calls
// arrive().
class PendingReply {
public:
    // Copied freely by the awaiting coroutine; it points back to the reply.
    struct Awaiter {
        PendingReply* reply;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { reply->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{this}; }
    bool isAwaited() const { return bool(m_waiter); }
    void arrive() {
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

private:
    std::coroutine_handle<> m_waiter;
};

} // namespace quorlai::test
