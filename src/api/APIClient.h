#pragma once

#include "api/APIError.h"
#include "api/Decoding.h"
#include "api/NetworkSession.h"
#include "base/CancellationToken.h"
#include "base/SerialQueue.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace quorlai {

class CookieStore;

// One request to the service, ready to send: address, headers, method and body.
struct APIRequest {
    QNetworkRequest request;
    QByteArray method;
    std::optional<QByteArray> body;
};

// Sends `request` on `session` as `method`. A GET or HEAD without a body goes out at once: given a body
// device, even an empty one, Qt starts the request only on a later turn of this thread's event loop,
// behind whatever else the turn that asked for it still does.
QNetworkReply* sendRequest(QNetworkAccessManager& session, const APIRequest& request,
                           const QByteArray& method);

// What the client needs of a reply besides its body.
struct APIResponse {
    bool isHTTP = false;
    int statusCode = 0;
    QUrl url;
};

// The HTTP client of the service. Lives on the main thread; the app makes one and hands it to every
// service that speaks to the service.
class APIClient : public QObject {
    Q_OBJECT
public:
    static constexpr auto userAgent = "QuorlAI-macOS/1.0";

    // Requests go out on a network session of the client's own over `cookies`, which must outlive it.
    APIClient(QString baseURL, CookieStore& cookies, QObject* parent = nullptr);
    // Requests still under way end as cancelled (CancelledError), and none is sent from then on.
    ~APIClient() override;

    const QString& baseURL() const { return m_baseURL; }
    // The client's network session: its cookie store, same-origin redirects only. Whatever else needs the
    // service's cookies (pictures, the updater) sends through it.
    QNetworkAccessManager* session() const { return m_session; }
    CookieStore& cookies() const { return m_cookies; }

    // The base address followed by `path`, the common headers, a 60 s timeout and the JSON body.
    // Throws APIError::invalidURL when the address does not parse.
    APIRequest makeRequest(const QString& path, const QByteArray& method,
                           const std::optional<nlohmann::json>& body = std::nullopt) const;

    // Sends with the CSRF token on state-changing methods (one retry after a CSRF rejection), saves the
    // session cookies, and decodes the reply as T or throws an APIError.
    template <typename T> QCoro::Task<T> send(APIRequest request, CancellationToken cancel = {}) {
        auto reply = co_await sendRaw(std::move(request), std::move(cancel));
        co_return handleResponse<T>(reply.first, reply.second);
    }
    // The engine without the decoding: the final reply's body and response.
    QCoro::Task<std::pair<QByteArray, APIResponse>> sendRaw(APIRequest request, CancellationToken cancel = {});

    // The cached token, or one fetched for it. Callers that arrive while a fetch runs wait for that one
    // fetch: parallel fetches without the cookie would each replace the cookie the others' tokens need.
    QCoro::Task<std::optional<QString>> csrfToken();
    // After the service rejected `rejected` (none: the request went without a token): a token to retry with.
    // The token and its cookie are dropped only while the rejected token is still the cached one; otherwise
    // another request has renewed them already and that token is given.
    QCoro::Task<std::optional<QString>> renewCsrfToken(std::optional<QString> rejected);
    QCoro::Task<QString> fetchCsrfToken();
    void clearCsrfToken();
    static bool isCsrfFailure(const QByteArray& body, const APIResponse& response);

    // A plain GET whose status the caller reads itself.
    QCoro::Task<std::pair<int, QByteArray>> getResponse(const QString& path, CancellationToken cancel = {});
    // A GET for an event stream: the given Accept value and a 300 s timeout. Not sent.
    APIRequest streamRequest(const QString& path, const QString& accept) const;

    // Turns one reply into T or the APIError of its status.
    template <typename T> T handleResponse(const QByteArray& body, const APIResponse& response) const {
        throwIfFailed(body, response);
        const nlohmann::json json = parseSuccessBody(body);
        try {
            return decodeJson<T>(json);
        } catch (const DecodingError& error) {
            throw APIError::decodingError(error.description());
        } catch (const nlohmann::json::exception& error) {
            throw APIError::decodingError(QString::fromUtf8(error.what()));
        }
    }

    static bool isCsrfMethod(const QByteArray& method);

Q_SIGNALS:
    // A request got no reply at all (no connection, time-out): the service cannot be reached.
    void serviceUnreachable();
    // A request got an HTTP reply, whatever its status: the service can be reached.
    void serviceReached();

private:
    static void throwIfFailed(const QByteArray& body, const APIResponse& response);
    static nlohmann::json parseSuccessBody(const QByteArray& body);
    QCoro::Task<std::pair<QByteArray, APIResponse>> perform(const APIRequest& request, const CancellationToken& cancel);

    QCoro::Task<std::optional<QString>> fetchCsrfTokenOrNone();

    QString m_baseURL;
    CookieStore& m_cookies;
    NetworkSession* m_session;
    bool m_closing = false;
    // One token fetch at a time; those waiting find its token cached.
    SerialQueue m_csrfFetches;
    std::mutex m_csrfLock;
    std::optional<QString> m_csrfToken;
};

} // namespace quorlai
