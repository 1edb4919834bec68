#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace quorlai {

// co_await nextEmission(obj, &Class::signal) resumes once, from the event loop, after the signal's
// next emission, with its arguments as a tuple. Unlike waiting through a queued connection into the
// awaiter, further emissions before the resume are ignored instead of reaching a coroutine that has
// already finished. A sender destroyed before emitting never resumes the waiter.
template <typename Sender, typename Class, typename... Args>
auto nextEmission(Sender* sender, void (Class::*signal)(Args...)) {
    using Result = std::tuple<std::decay_t<Args>...>;
    struct State {
        std::coroutine_handle<> handle;
        QMetaObject::Connection connection;
        std::optional<Result> result;
    };
    struct Awaiter {
        QPointer<Sender> sender;
        void (Class::*signal)(Args...);
        std::shared_ptr<State> state = std::make_shared<State>();

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            state->handle = handle;
            if (!sender)
                return;
            std::shared_ptr<State> shared = state;
            state->connection = QObject::connect(
                sender.data(), signal, sender.data(),
                [shared](const std::decay_t<Args>&... args) {
                    if (shared->result)
                        return;
                    shared->result.emplace(args...);
                    QObject::disconnect(shared->connection);
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [shared] { shared->handle.resume(); }, Qt::QueuedConnection);
                },
                Qt::AutoConnection);
        }
        Result await_resume() { return std::move(*state->result); }
    };
    return Awaiter{sender, signal};
}

} // namespace quorlai
