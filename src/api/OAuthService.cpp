/*
 * Runs a browser sign-in as a coroutine and turns its callback address into a session cookie.
 * signInWithGoogle fetches and checks the start address; performWebAuth then opens it and waits
 * for webAuthFinished with its own attempt number. handleCallbackURL and cancelSignIn reach that
 * waiting coroutine through finishAttempt, as does a newer attempt that replaces it.
 * m_pendingAttempt ties these together and is nonzero only while an attempt is open. The token is
 * returned to the caller, and storeSessionToken installs it as a separate step.
 */
#include "api/OAuthService.h"

#include "api/APIClient.h"
#include "api/AuthService.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "base/NextEmission.h"
#include "platform/UrlOpener.h"
#include "platform/UrlSchemeHandler.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

namespace quorlai {
namespace {

// The host as written in the address: QUrl rewrites IPv4 forms such as 127.0.0.01, which must not pass
// for loopback.
QString writtenHost(const QString& address) {
    const qsizetype start = address.indexOf(QLatin1String("://"));
    if (start < 0)
        return {};
    QString authority = address.mid(start + 3);
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    authority = authority.mid(authority.lastIndexOf(u'@') + 1);
    // An IPv6 host is taken with its brackets before the port search, because its own colons would
    // cut it short: [::1]:8080 yields [::1]. Without a closing bracket the result is empty.
    if (authority.startsWith(u'['))
        return authority.left(authority.indexOf(u']') + 1);
    const qsizetype colon = authority.indexOf(u':');
    return colon >= 0 ? authority.left(colon) : authority;
}

} // namespace

OAuthService::OAuthService(AuthService& auth, QObject* parent) : QObject(parent), m_auth(auth) {}

void OAuthService::setLoading(bool loading) {
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

QCoro::Task<QString> OAuthService::signInWithGoogle() {
    QPointer<OAuthService> self(this);
    // Drops a cancellation left from an earlier sign-in whose start request failed; it would
    // otherwise stop this one before the browser opens.
    m_cancelledBeforeBrowser = false;
    setLoading(true);
    if (m_errorMessage) {
        m_errorMessage.reset();
        Q_EMIT errorMessageChanged();
    }
    try {
        const QString text = co_await m_auth.googleAuthURL();
        if (!isAcceptableStartURL(text))
            throw OAuthError::invalidURL();
        const QUrl url(text, QUrl::StrictMode);
        const QString token = co_await performWebAuth(url, QString::fromLatin1(callbackScheme));
        if (self)
            setLoading(false);
        co_return token;
    } catch (...) {
        // self is null if the service was destroyed during a wait; the error still reaches the
        // caller.
        if (self)
            setLoading(false);
        throw;
    }
}

QCoro::Task<QString> OAuthService::performWebAuth(QUrl url, QString callbackURLScheme) {
    QPointer<OAuthService> self(this);
    if (callbackURLScheme != QLatin1String(callbackScheme))
        throw OAuthError::invalidURL();
    // A newer attempt replaces an older one, which ends as cancelled.
    if (m_pendingAttempt)
        finishAttempt({}, 1, {});
    // Numbers start at 1, which leaves 0 free to mean that no attempt is open.
    const quint64 attempt = ++m_lastAttempt;
    m_pendingAttempt = attempt;

    if (m_registersUrlHandler) {
        const bool registered = co_await installUrlSchemeHandler(QCoreApplication::applicationFilePath());
        if (!registered)
            qWarning() << "OAuthService: could not register the quorlai: link handler";
        if (!self)
            throw OAuthError::cancelled();
        // A cancellation or a newer attempt during the registration has already emitted
        // webAuthFinished, before this coroutine listened for it. The changed number is the only
        // trace of that, and without this check the browser would still open.
        if (m_pendingAttempt != attempt)
            throw OAuthError::cancelled();
    }
    if (m_cancelledBeforeBrowser) {
        m_cancelledBeforeBrowser = false;
        m_pendingAttempt = 0;
        throw OAuthError::cancelled();
    }
    if (!UrlOpener::open(url)) {
        m_pendingAttempt = 0;
        throw OAuthError::authFailed(QStringLiteral("The browser could not be opened."));
    }

    QUrl callback;
    int errorCode = 0;
    QString errorText;
    for (;;) {
        auto [finished, received, code, text] = co_await nextEmission(this, &OAuthService::webAuthFinished);
        // All attempts share one signal, so an outcome with another number is passed over and the
        // wait begins again.
        if (finished != attempt)
            continue;
        callback = received;
        errorCode = code;
        errorText = text;
        break;
    }
    if (errorCode == 1)
        throw OAuthError::cancelled();
    if (errorCode != 0)
        throw OAuthError::authFailed(errorText);
    if (callback.isEmpty())
        throw OAuthError::noToken();
    co_return callbackToken(callback);
}

// Clears the pending number before emitting, because listeners may run during the emission and
// must already find no attempt open.
void OAuthService::finishAttempt(QUrl callback, int errorCode, const QString& errorText) {
    const quint64 attempt = m_pendingAttempt;
    m_pendingAttempt = 0;
    Q_EMIT webAuthFinished(attempt, std::move(callback), errorCode, errorText);
}

// Looks at scheme and host only; the path and the query are judged later by callbackToken, in the
// waiting coroutine. The result is also true for a callback that is ignored.
bool OAuthService::handleCallbackURL(const QUrl& url) {
    if (url.scheme() != QLatin1String(callbackScheme) || url.host() != QLatin1String(callbackHost))
        return false;
    if (!m_pendingAttempt) {
        qInfo() << "OAuthService: ignored a sign-in callback that arrived while no sign-in was pending";
        return true;
    }
    finishAttempt(url, 0, {});
    return true;
}

// An open attempt ends as cancelled at once. While the start address is still being fetched there
// is no attempt number yet, so a flag is left for performWebAuth to find. When nothing is loading,
// the call has no effect.
void OAuthService::cancelSignIn() {
    if (m_pendingAttempt)
        finishAttempt({}, 1, {});
    else if (m_isLoading)
        m_cancelledBeforeBrowser = true;
}

QString OAuthService::callbackToken(const QUrl& url) {
    if (!url.isValid())
        throw OAuthError::noToken();
    if (url.scheme() != QLatin1String(callbackScheme))
        throw OAuthError::noToken();
    if (url.host() != QLatin1String(callbackHost))
        throw OAuthError::noToken();
    if (url.path() != QLatin1String(callbackPath))
        throw OAuthError::noToken();
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1 || url.hasFragment())
        throw OAuthError::noToken();
    if (!url.hasQuery())
        throw OAuthError::noToken();
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // Exactly one item may be present: ?token=abc passes, while ?token=abc&x=1 and a repeated
    // token are refused.
    if (items.size() != 1 || items.first().first != QLatin1String(tokenItemName))
        throw OAuthError::noToken();
    const QString value = items.first().second;
    // The limit counts UTF-8 bytes, not characters, and a token of exactly 16384 bytes passes.
    // makeTokenCookie applies the same bound.
    if (value.isEmpty() || value.toUtf8().size() > maxTokenBytes)
        throw OAuthError::noToken();
    return value;
}

bool OAuthService::isLoopbackHost(const QString& host) {
    const QString lower = host.toLower();
    if (lower == QLatin1String("localhost") || lower == QLatin1String("::1") || lower == QLatin1String("[::1]"))
        return true;
    const QStringList pieces = lower.split(u'.', Qt::KeepEmptyParts);
    if (pieces.size() != 4 || pieces.first() != QLatin1String("127"))
        return false;
    for (const QString& piece : pieces) {
        if (piece.isEmpty() || piece.size() > 3)
            return false;
        for (QChar c : piece) {
            if (c < u'0' || c > u'9')
                return false;
        }
        const int value = piece.toInt();
        if (value > 255 || QString::number(value) != piece)
            return false;
    }
    return true;
}

std::optional<QNetworkCookie> OAuthService::makeTokenCookie(const QString& token, const QString& baseURL,
                                                            const QDateTime& now) {
    if (token.isEmpty() || token.toUtf8().size() > maxTokenBytes)
        return std::nullopt;
    const QUrl url(baseURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    // Plain http is accepted for a loopback host only, and that test needs the address as written,
    // since url.host() is already normalized.
    if (!secure && !(scheme == QLatin1String("http") && isLoopbackHost(writtenHost(baseURL))))
        return std::nullopt;
    QNetworkCookie cookie("token", token.toUtf8());
    cookie.setDomain(url.host());
    cookie.setPath(QStringLiteral("/"));
    // 604800 seconds are 7 days, counted from the time the caller passes in.
    cookie.setExpirationDate(now.addSecs(cookieLifetimeSeconds));
    cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
    cookie.setSecure(secure);
    return cookie;
}

bool OAuthService::isAcceptableStartURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.host().isEmpty())
        return false;
    // Only a secure page may receive the user's Google credentials; a page on this computer never
    // crosses the network.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && isLoopbackHost(writtenHost(text)));
}

void OAuthService::storeSessionToken(const QString& token, APIClient& api) {
    const auto cookie = makeTokenCookie(token, api.baseURL(), QDateTime::currentDateTimeUtc());
    // A refused token or base address leaves the cookies, the CSRF token and the saved state as
    // they were.
    if (!cookie)
        return;
    api.cookies().setCookie(*cookie);
    api.clearCsrfToken();
    SessionCookies::saveIfEnabled(api.cookies());
}

} // namespace quorlai
