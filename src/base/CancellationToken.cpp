/*
 * Lets an owner signal cancellation to work that may run on other threads. Tokens copied from a
 * source share one locked state, so cancel() shows through each of them: it sets the flag, takes
 * the registered callbacks out and runs them in order of registration. Nothing resets the flag.
 */
#include "base/CancellationToken.h"

#include "base/Error.h"

#include <map>
#include <mutex>

namespace quorlai {

struct CancellationToken::State {
    std::mutex mutex;
    bool cancelled = false;
    // Starts at 1 so that 0 can mean nothing is registered; removeCallback(0) then erases nothing.
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}
CancellationToken::CancellationToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}

bool CancellationToken::isCancelled() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled())
        throw CancelledError();
}

quint64 CancellationToken::onCancel(std::function<void()> callback) const {
    {
        // The check and the insertion share one lock, so a cancel() cannot fall between them and
        // leave the callback unrun.
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const quint64 id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    // Outside the lock, which is not recursive: the callback may use this token again.
    callback();
    return 0;
}

void CancellationToken::removeCallback(quint64 id) const {
    std::lock_guard lock(m_state->mutex);
    m_state->callbacks.erase(id);
}

CancellationSource::CancellationSource() = default;

CancellationToken CancellationSource::token() const { return m_token; }

void CancellationSource::cancel() {
    std::map<quint64, std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_token.m_state->mutex);
        if (m_token.m_state->cancelled)
            return;
        m_token.m_state->cancelled = true;
        callbacks.swap(m_token.m_state->callbacks);
    }
    // Outside the lock: a callback may register or remove others.
    for (auto& [id, callback] : callbacks)
        callback();
}

bool CancellationSource::isCancelled() const { return m_token.isCancelled(); }

} // namespace quorlai
