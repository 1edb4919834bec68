#pragma once

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <QTimer>

namespace quorlai {

class AppState;
class OAuthService;

// One screen's Google sign-in: the browser round trip, the session token, the user load. The wait can
// be cancelled and gives up by itself after a while.
class GoogleSignIn : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 180000;
    static inline const QString timedOutMessage =
        QStringLiteral("Google sign-in timed out. Please try again.");
    static inline const QString userNotLoadedMessage =
        QStringLiteral("You're signed in, but your account could not be loaded. Please try again.");

    GoogleSignIn(AppState& state, OAuthService& oauth, QObject* parent = nullptr);

    bool isRunning() const { return m_running; }
    void start();
    // The user stopped waiting for the browser.
    void cancel();
    void setTimeoutMs(int ms) { m_timeout.setInterval(ms); }

Q_SIGNALS:
    void runningChanged(bool running);
    // A failure the screen shows; a cancellation by the user shows nothing.
    void failed(const QString& message);
    void signedIn();

private:
    QCoro::Task<> run();
    void setRunning(bool running);

    AppState& m_state;
    OAuthService& m_oauth;
    QTimer m_timeout;
    bool m_running = false;
    bool m_timedOut = false;
};

} // namespace quorlai
