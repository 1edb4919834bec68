/*
 * Sends requests to the service as coroutines and turns replies into bodies, JSON or an APIError.
 * sendRaw adds a CSRF token to state-changing methods, hands the request to perform, and on a CSRF
 * rejection renews the token and sends once more; getResponse goes straight to perform. An HTTP
 * error status is not a failure to perform: it comes back as a response, which throwIfFailed sorts
 * into error kinds. Token fetches take turns through m_csrfFetches, while m_csrfLock guards the
 * cached value. Once the destructor sets m_closing, perform sends nothing more.
 */
#include "api/APIClient.h"

#include "api/CookieStore.h"
#include "api/ReplyHead.h"
#include "api/SessionCookies.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStringDecoder>

namespace quorlai {
namespace {

// Qt counts a transfer timeout from the last bytes moved, so these limit silence on the connection
// and not the total duration. Event streams may stay quiet for longer.
constexpr int requestTimeoutMs = 60'000;
constexpr int streamTimeoutMs = 300'000;

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // The conversion runs when text is assigned, so the error can be asked for only afterwards.
    // Without kept state, a sequence cut off at the end counts as an error too.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The body of a failed reply: "message" and "error", each a string or absent. Anything else does not decode.
std::optional<std::pair<std::optional<QString>, std::optional<QString>>> decodeErrorResponse(const QByteArray& body) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(body.constData(), body.constData() + body.size());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!json.is_object())
        return std::nullopt;
    std::optional<QString> fields[2];
    const char* keys[2] = {"message", "error"};
    for (int i = 0; i < 2; ++i) {
        // An explicit null counts as absent: {"message":null,"error":"Busy"} yields only the
        // second field.
        const auto it = json.find(keys[i]);
        if (it == json.end() || it->is_null())
            continue;
        if (!it->is_string())
            return std::nullopt;
        fields[i] = QString::fromStdString(it->get<std::string>());
    }
    return std::pair{fields[0], fields[1]};
}

} // namespace

APIClient::APIClient(QString baseURL, CookieStore& cookies, QObject* parent)
    : QObject(parent), m_baseURL(std::move(baseURL)), m_cookies(cookies), m_session(new NetworkSession(this)) {
    // The manager would adopt the store; it stays with whoever made it.
    QObject* owner = cookies.parent();
    m_session->setCookieJar(&cookies);
    cookies.setParent(owner);
}

APIClient::~APIClient() {
    // Those waiting for a reply are answered while the client is still whole; a token fetch they were
    // waiting behind sends nothing more.
    m_closing = true;
    m_session->abortAll();
}

bool APIClient::isCsrfMethod(const QByteArray& method) {
    const QByteArray upper = method.toUpper();
    return upper == "POST" || upper == "PUT" || upper == "PATCH" || upper == "DELETE";
}

APIRequest APIClient::makeRequest(const QString& path, const QByteArray& method,
                                  const std::optional<nlohmann::json>& body) const {
    const QUrl url(m_baseURL + path, QUrl::StrictMode);
    if (!url.isValid())
        throw APIError::invalidURL();
    APIRequest result;
    result.request.setUrl(url);
    result.request.setTransferTimeout(requestTimeoutMs);
    result.request.setRawHeader("Content-Type", "application/json");
    result.request.setRawHeader("User-Agent", userAgent);
    result.request.setRawHeader("x-client-type", "native");
    result.request.setRawHeader("x-client-platform", "macos");
    result.method = method;
    if (body)
        result.body = QByteArray::fromStdString(body->dump());
    return result;
}

APIRequest APIClient::streamRequest(const QString& path, const QString& accept) const {
    APIRequest result = makeRequest(path, "GET");
    result.request.setRawHeader("Accept", accept.toUtf8());
    // Replaces the shorter timeout that makeRequest has just set.
    result.request.setTransferTimeout(streamTimeoutMs);
    return result;
}

QNetworkReply* sendRequest(QNetworkAccessManager& session, const APIRequest& request,
                           const QByteArray& method) {
    if (!request.body && (method == "GET" || method == "HEAD"))
        return session.sendCustomRequest(request.request, method);
    return session.sendCustomRequest(request.request, method, request.body.value_or(QByteArray()));
}

QCoro::Task<std::pair<QByteArray, APIResponse>> APIClient::perform(const APIRequest& request,
                                                                   const CancellationToken& cancel) {
    cancel.throwIfCancelled();
    if (m_closing)
        throw CancelledError();
    // Standard methods go out in their canonical upper-case form.
    const QByteArray method = isCsrfMethod(request.method) || request.method.toUpper() == "GET"
                                  ? request.method.toUpper()
                                  : request.method;
    QNetworkReply* reply = sendRequest(*m_session, request, method);
    QPointer<QNetworkReply> guard(reply);
    {
        // The abort is queued to the reply's event loop instead of running inside the cancelling
        // call. The reply may be gone by the time it runs, hence the second check of guard.
        CancellationRegistration registration(cancel, [guard] {
            if (guard)
                QMetaObject::invokeMethod(guard, [guard] { if (guard) abortUnlessEnded(*guard); }, Qt::QueuedConnection);
        });
        co_await qCoro(reply).waitForFinished();
    }
    reply->deleteLater();
    // Cancellation wins even over a reply that arrived complete, so a cancelled caller never gets
    // a result.
    if (cancel.isCancelled() || m_closing)
        throw CancelledError();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    APIResponse response;
    response.url = reply->url();
    // The status is looked at before the error, because Qt reports an error for a 404 or 500 as
    // well. Those count as reached and are returned; without a status, an error such as a refused
    // connection is thrown as a network error.
    if (status.isValid()) {
        response.isHTTP = true;
        response.statusCode = status.toInt();
        Q_EMIT serviceReached();
    } else if (reply->error() != QNetworkReply::NoError) {
        Q_EMIT serviceUnreachable();
        throw APIError::networkError(reply->errorString());
    }
    co_return std::pair{reply->readAll(), response};
}

QCoro::Task<std::pair<QByteArray, APIResponse>> APIClient::sendRaw(APIRequest request, CancellationToken cancel) {
    const bool csrf = isCsrfMethod(request.method);
    std::optional<QString> sent;
    // Only copies receive the token header, so the retry starts from the request as the caller
    // gave it.
    APIRequest first = request;
    if (csrf) {
        sent = co_await csrfToken();
        if (sent)
            first.request.setRawHeader("x-csrf-token", sent->toUtf8());
    }
    auto reply = co_await perform(first, cancel);
    if (csrf && isCsrfFailure(reply.first, reply.second)) {
        // When no new token can be had, the first 403 stands as the final reply. A second
        // rejection is returned as it is, which rules out a retry loop.
        if (auto token = co_await renewCsrfToken(sent)) {
            APIRequest retry = request;
            retry.request.setRawHeader("x-csrf-token", token->toUtf8());
            reply = co_await perform(retry, cancel);
        }
    }
    SessionCookies::saveIfEnabled(m_cookies);
    co_return reply;
}

QCoro::Task<std::optional<QString>> APIClient::csrfToken() {
    // The turn is held until this coroutine returns, so a caller waiting behind a successful fetch
    // finds the token cached and sends nothing itself.
    const auto turn = co_await m_csrfFetches.acquire();
    {
        // The lock ends with this block: a mutex must not stay held across the co_await below.
        std::lock_guard lock(m_csrfLock);
        // A copy: QCoro moves from an lvalue given to co_return, which would empty the cache.
        if (m_csrfToken && !m_csrfToken->isEmpty())
            co_return std::optional<QString>(*m_csrfToken);
    }
    co_return co_await fetchCsrfTokenOrNone();
}

QCoro::Task<std::optional<QString>> APIClient::renewCsrfToken(std::optional<QString> rejected) {
    const auto turn = co_await m_csrfFetches.acquire();
    bool stillCached = false;
    {
        std::lock_guard lock(m_csrfLock);
        if (m_csrfToken && !m_csrfToken->isEmpty()) {
            // Suppose two requests sent with token A are both rejected. The first renews it to B;
            // the second then finds B, which differs from A, and takes it without fetching. With
            // no rejected token, whatever is cached differs and is used.
            if (m_csrfToken != rejected)
                co_return std::optional<QString>(*m_csrfToken);
            // Only noted here, because clearCsrfToken takes m_csrfLock itself and locking it twice
            // on one thread would deadlock.
            stillCached = true;
        }
    }
    // Dropping the cookie of a token that was renewed meanwhile would break every request holding it.
    if (stillCached)
        clearCsrfToken();
    co_return co_await fetchCsrfTokenOrNone();
}

QCoro::Task<std::optional<QString>> APIClient::fetchCsrfTokenOrNone() {
    QString token;
    try {
        token = co_await fetchCsrfToken();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (token.isEmpty())
        co_return std::nullopt;
    co_return token;
}

QCoro::Task<QString> APIClient::fetchCsrfToken() {
    const QUrl url(m_baseURL + QStringLiteral("/api/csrf-token"), QUrl::StrictMode);
    if (!url.isValid())
        throw APIError::invalidURL();
    APIRequest request;
    request.request.setUrl(url);
    request.request.setTransferTimeout(requestTimeoutMs);
    request.request.setRawHeader("User-Agent", userAgent);
    request.request.setRawHeader("x-client-type", "native");
    request.method = "GET";
    // The caller's cancellation is not passed on, since others may be waiting for this same token.
    const auto reply = co_await perform(request, {});
    QString token;
    // The status is not examined: a body that is not JSON or lacks a string "csrfToken" leaves the
    // token empty, and that empties the cache below.
    try {
        const auto json = nlohmann::json::parse(reply.first.constData(), reply.first.constData() + reply.first.size());
        if (json.is_object()) {
            const auto it = json.find("csrfToken");
            if (it != json.end() && it->is_string())
                token = QString::fromStdString(it->get<std::string>());
        }
    } catch (const nlohmann::json::exception&) {
    }
    {
        std::lock_guard lock(m_csrfLock);
        if (token.isEmpty())
            m_csrfToken.reset();
        else
            m_csrfToken = token;
    }
    SessionCookies::saveIfEnabled(m_cookies);
    co_return token;
}

void APIClient::clearCsrfToken() {
    {
        std::lock_guard lock(m_csrfLock);
        m_csrfToken.reset();
    }
    // Taken after m_csrfLock is released, so the two locks are never nested here.
    std::lock_guard lock(sessionCookieLock());
    SessionCookies::dropCsrfCookie(m_cookies);
}

bool APIClient::isCsrfFailure(const QByteArray& body, const APIResponse& response) {
    if (!response.isHTTP || response.statusCode != 403)
        return false;
    const auto text = decodeUtf8(body);
    if (!text)
        return false;
    // Case is ignored, so "EBADCSRFTOKEN" and "Invalid CSRF token" both match. A 403 without such
    // a word is an ordinary refusal and is not retried.
    const QString lower = text->toLower();
    return lower.contains(QLatin1String("ebadcsrftoken")) || lower.contains(QLatin1String("csrf"));
}

QCoro::Task<std::pair<int, QByteArray>> APIClient::getResponse(const QString& path, CancellationToken cancel) {
    const auto reply = co_await perform(makeRequest(path, "GET"), cancel);
    if (!reply.second.isHTTP)
        throw APIError::invalidResponse();
    co_return std::pair{reply.second.statusCode, reply.first};
}

void APIClient::throwIfFailed(const QByteArray& body, const APIResponse& response) {
    if (!response.isHTTP)
        throw APIError::invalidResponse();
    const int status = response.statusCode;
    if (status >= 200 && status <= 299)
        return;
    // These three statuses have kinds of their own and must be tested before the ranges that
    // contain them; their bodies are ignored.
    if (status == 503)
        throw APIError::maintenanceMode();
    if (status == 429)
        throw APIError::rateLimited();
    if (status == 401)
        throw APIError::unauthorized();
    const bool client = status >= 400 && status <= 499;
    const bool server = status >= 500 && status <= 599;
    // Whatever lies outside 2xx, 4xx and 5xx ends here, for example a 304.
    if (!client && !server)
        throw APIError::serverError(status, QStringLiteral("Unknown error"));
    const QString fallback = client ? QStringLiteral("Client error") : QStringLiteral("Server error");
    // "message" goes before "error". A 422 with {"error":"Name taken"} reports "Name taken", a 502
    // with an HTML page reports "Server error", and an empty JSON object reports "Unknown error".
    const auto decoded = decodeErrorResponse(body);
    if (!decoded)
        throw APIError::serverError(status, fallback);
    if (decoded->first)
        throw APIError::serverError(status, *decoded->first);
    if (decoded->second)
        throw APIError::serverError(status, *decoded->second);
    throw APIError::serverError(status, QStringLiteral("Unknown error"));
}

nlohmann::json APIClient::parseSuccessBody(const QByteArray& body) {
    // An empty success body, as with a 204, is read as an empty object, because the parser would
    // reject it.
    if (body.isEmpty())
        return nlohmann::json::object();
    try {
        return nlohmann::json::parse(body.constData(), body.constData() + body.size());
    } catch (const nlohmann::json::exception&) {
        throw APIError::decodingError(QStringLiteral("The data couldn't be read because it isn't in the correct format."));
    }
}

} // namespace quorlai
