#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <optional>

namespace quorlai {

// A value delivered once to one waiting coroutine. The waiter is resumed from the event loop, never
// inside the call that delivers, so the deliverer's state is settled before the waiter runs on.
template <typename T> class OneShot {
public:
    OneShot() : m_state(std::make_shared<State>()) {}

    // Later deliveries are ignored.
    void resume(T value) const {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        if (auto handle = std::exchange(m_state->waiter, nullptr)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
    // Delivers and runs the waiter on at once, inside this call; for an owner that must see the
    // waiter's reaction before it goes on (a Stop that records the refusal it gives).
    void resumeNow(T value) const {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        if (auto handle = std::exchange(m_state->waiter, nullptr))
            handle.resume();
    }
    bool isResumed() const { return m_state->value.has_value(); }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<typename OneShot::State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
            T await_resume() { return *state->value; }
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state;
};

} // namespace quorlai
