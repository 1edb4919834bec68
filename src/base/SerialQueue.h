#pragma once

#include <QCoro/QCoroTask>
#include <coroutine>
#include <deque>
#include <type_traits>

namespace quorlai {

// Runs asynchronous operations of one object one at a time, in the order they arrive.
// Used from the main thread only; the queue must outlive the operations waiting on it.
class SerialQueue {
public:
    class Lock {
    public:
        explicit Lock(SerialQueue* queue) : m_queue(queue) {}
        Lock(Lock&& other) noexcept : m_queue(std::exchange(other.m_queue, nullptr)) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (m_queue)
                m_queue->release();
        }

    private:
        SerialQueue* m_queue;
    };

    struct Acquire {
        SerialQueue* queue;
        bool await_ready() const noexcept {
            if (queue->m_busy)
                return false;
            queue->m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { queue->m_waiters.push_back(handle); }
        Lock await_resume() const noexcept { return Lock(queue); }
    };

    // co_await queue.acquire() gives a Lock; the next operation starts when it is destroyed.
    Acquire acquire() { return Acquire{this}; }

    // Runs `operation` (a callable returning a QCoro::Task) once every earlier one has finished.
    template <typename Operation>
    auto run(Operation operation) -> std::invoke_result_t<Operation> {
        auto lock = co_await acquire();
        co_return co_await operation();
    }

    bool isBusy() const { return m_busy; }

private:
    void release();

    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace quorlai
