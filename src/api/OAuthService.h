#pragma once

#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace quorlai {

class APIClient;
class AuthService;

class OAuthError : public Error {
public:
    enum class Kind { authFailed, invalidURL, cancelled, noToken };

    static OAuthError authFailed(const QString& reason) {
        return {Kind::authFailed, QStringLiteral("Authentication failed: ") + reason};
    }
    static OAuthError invalidURL() { return {Kind::invalidURL, QStringLiteral("Invalid authentication URL")}; }
    static OAuthError cancelled() { return {Kind::cancelled, QStringLiteral("Sign in was cancelled")}; }
    static OAuthError noToken() { return {Kind::noToken, QStringLiteral("No authentication token received")}; }

    Kind kind() const { return m_kind; }
    const QString& errorDescription() const { return message(); }

private:
    OAuthError(Kind kind, QString text) : Error(std::move(text)), m_kind(kind) {}
    Kind m_kind;
};

// Google sign-in: the service's start page opens in the system browser, which ends at
// quorlai://auth/callback?token=...; the desktop hands that address to the running app
// (handleCallbackURL), and the token becomes the service's session cookie.
class OAuthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
public:
    static constexpr auto callbackScheme = "quorlai";
    static constexpr auto callbackHost = "auth";
    static constexpr auto callbackPath = "/callback";
    static constexpr auto tokenItemName = "token";
    static constexpr qsizetype maxTokenBytes = 16384;
    static constexpr qint64 cookieLifetimeSeconds = 604800;

    // Sign-in asks `auth` for the start page.
    explicit OAuthService(AuthService& auth, QObject* parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }

    // Returns the session token; throws the start request's APIError or an OAuthError.
    QCoro::Task<QString> signInWithGoogle();
    // Shows the start page and waits for the callback, a cancellation or a failure.
    QCoro::Task<QString> performWebAuth(QUrl url, QString callbackURLScheme);

    // Every quorlai://auth/... address the app receives comes here. It completes the sign-in only while
    // one is pending and is otherwise ignored. Returns whether the address was a sign-in callback.
    bool handleCallbackURL(const QUrl& url);
    // The user stopped waiting for the browser.
    void cancelSignIn();
    bool hasPendingSignIn() const { return m_pendingAttempt != 0; }

    // Throws OAuthError::noToken unless the address is exactly a well-formed callback.
    static QString callbackToken(const QUrl& url);
    static std::optional<QNetworkCookie> makeTokenCookie(const QString& token, const QString& baseURL,
                                                         const QDateTime& now);
    static bool isLoopbackHost(const QString& host);
    // Installs the token as the "token" cookie of the host `api` talks to, in its cookie store, forgets the
    // CSRF token and saves.
    static void storeSessionToken(const QString& token, APIClient& api);
    // A start page may be plain http only on this computer (the stand-in service's consent page).
    static bool isAcceptableStartURL(const QString& text);

    // Whether sign-in first registers the app as the desktop's quorlai: handler (off in tests).
    void setRegistersUrlHandler(bool registers) { m_registersUrlHandler = registers; }

Q_SIGNALS:
    void isLoadingChanged();
    void errorMessageChanged();
    // Internal: the outcome of one browser attempt (errorCode 0 success, 1 cancelled, else failure).
    void webAuthFinished(quint64 attempt, QUrl callback, int errorCode, QString errorText);

private:
    void setLoading(bool loading);
    void finishAttempt(QUrl callback, int errorCode, const QString& errorText);

    AuthService& m_auth;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    quint64 m_pendingAttempt = 0;
    quint64 m_lastAttempt = 0;
    // Cancelled while the start address was still being fetched: the browser is not opened.
    bool m_cancelledBeforeBrowser = false;
    bool m_registersUrlHandler = true;
};

} // namespace quorlai
