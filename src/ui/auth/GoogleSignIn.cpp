/*
 * Runs one Google sign-in at a time, from the browser wait to the loaded account, and reports the
 * outcome by signals. start() arms the timer and launches run(); both cancel() and the timer end
 * the wait by cancelling in the OAuth service, and m_timedOut tells run() which of them it was.
 */
#include "ui/auth/GoogleSignIn.h"

#include "api/OAuthService.h"
#include "app/AccountSession.h"
#include "app/AnalyticsEvent.h"
#include "app/AppState.h"
#include "base/Launch.h"

#include <QPointer>

namespace quorlai {

GoogleSignIn::GoogleSignIn(AppState& state, OAuthService& oauth, QObject* parent)
    : QObject(parent), m_state(state), m_oauth(oauth) {
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(defaultTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        // Set before cancelling, so run() finds the flag in place when its wait ends.
        m_timedOut = true;
        m_oauth.cancelSignIn();
    });
}

void GoogleSignIn::setRunning(bool running) {
    if (m_running == running)
        return;
    m_running = running;
    Q_EMIT runningChanged(running);
}

void GoogleSignIn::start() {
    if (m_running)
        return;
    m_timedOut = false;
    setRunning(true);
    m_timeout.start();
    launch(run());
}

void GoogleSignIn::cancel() {
    if (m_running)
        m_oauth.cancelSignIn();
}

QCoro::Task<> GoogleSignIn::run() {
    QPointer<GoogleSignIn> self(this);
    QPointer<AppState> state(&m_state);
    std::optional<QString> token;
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        token = co_await m_oauth.signInWithGoogle();
    } catch (const OAuthError& error) {
        cancelled = error.kind() == OAuthError::Kind::cancelled;
        failure = error.message();
    } catch (const Error& error) {
        failure = error.message();
    }
    if (!self)
        co_return;
    // The time limit covers the browser wait only, not the user load that follows.
    m_timeout.stop();
    if (!token) {
        setRunning(false);
        // A timeout arrives as a cancellation with the flag set and gets its own message; a
        // cancellation without it emits nothing.
        if (cancelled && m_timedOut)
            Q_EMIT failed(timedOutMessage);
        else if (!cancelled)
            Q_EMIT failed(failure.value_or(QString()));
        co_return;
    }
    if (!state) {
        setRunning(false);
        co_return;
    }
    OAuthService::storeSessionToken(*token, *state->services().api);
    const bool loaded = co_await state->account().loadUser(3);
    if (!self)
        co_return;
    if (loaded && state) {
        state->account().setIsLoggedIn(true);
        if (state->services().track)
            state->services().track(AnalyticsEvent::signInCompleted(QStringLiteral("google")));
        setRunning(false);
        Q_EMIT signedIn();
        co_return;
    }
    // Cleared before the signal, so a slot that handles the failure already sees isRunning() as
    // false.
    setRunning(false);
    Q_EMIT failed(userNotLoadedMessage);
}

} // namespace quorlai
