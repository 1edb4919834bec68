#pragma once

#include <functional>
#include <memory>

#include <QtGlobal>

namespace quorlai {

// A cancellation signal handed from an owner (stop button, closed screen, quit) to the work it started.
// Copies share one state; a default-made token is never cancelled.
class CancellationToken {
public:
    CancellationToken();

    bool isCancelled() const;
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;
    // Runs `callback` once when cancelled (at once when already cancelled). Returns an id for
    // removeCallback; callbacks run on the thread that cancels.
    quint64 onCancel(std::function<void()> callback) const;
    void removeCallback(quint64 id) const;

private:
    friend class CancellationSource;
    struct State;
    explicit CancellationToken(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

class CancellationSource {
public:
    CancellationSource();
    CancellationToken token() const;
    void cancel();
    bool isCancelled() const;

private:
    CancellationToken m_token;
};

// Removes a registered callback when it goes out of scope.
class CancellationRegistration {
public:
    CancellationRegistration(const CancellationToken& token, std::function<void()> callback)
        : m_token(token), m_id(token.onCancel(std::move(callback))) {}
    ~CancellationRegistration() { m_token.removeCallback(m_id); }
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

private:
    CancellationToken m_token;
    quint64 m_id;
};

} // namespace quorlai
