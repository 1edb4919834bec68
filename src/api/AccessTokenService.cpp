/*
 * Turns access token requests into API calls and their JSON replies into records. list, create and
 * revoke each build a request with the shared APIClient and await it; list and create then move
 * the record out of its envelope. The expiry functions map one enum to its text, its label and its
 * day count, and create puts the day count in its body. When a call throws,
 * serverMessageOrFallback turns the exception into the sentence to show.
 */
#include "api/AccessTokenService.h"

#include "api/LenientDecoding.h"
#include "base/UrlEncoding.h"

namespace quorlai {

AccessToken AccessToken::fromJson(const nlohmann::json& json) {
    decode::requireObject(json);
    AccessToken token;
    // When the lenient read yields nothing, id, name and prefix become empty strings, while the
    // three dates below stay nullopt, so an absent date can be told from an empty one.
    token.id = decode::decodeLenientString(json, "id").value_or(QString());
    token.name = decode::decodeLenientString(json, "name").value_or(QString());
    token.prefix = decode::decodeLenientString(json, "prefix").value_or(QString());
    token.lastUsedAt = decode::decodeLenientString(json, "lastUsedAt");
    token.expiresAt = decode::decodeLenientString(json, "expiresAt");
    token.createdAt = decode::decodeLenientString(json, "createdAt");
    return token;
}

QString rawValue(AccessTokenExpiry expiry) {
    switch (expiry) {
    case AccessTokenExpiry::days30:
        return QStringLiteral("30");
    case AccessTokenExpiry::days90:
        return QStringLiteral("90");
    case AccessTokenExpiry::year:
        return QStringLiteral("365");
    case AccessTokenExpiry::never:
        // never leaves the switch for the final return, so there is a result on every path;
        // without a default case, a compiler can still warn when a new enumerator is not handled.
        break;
    }
    return QStringLiteral("never");
}

QString accessTokenExpiryLabel(AccessTokenExpiry expiry) {
    switch (expiry) {
    case AccessTokenExpiry::days30:
        return QStringLiteral("30 days");
    case AccessTokenExpiry::days90:
        return QStringLiteral("90 days");
    case AccessTokenExpiry::year:
        return QStringLiteral("1 year");
    case AccessTokenExpiry::never:
        break;
    }
    return QStringLiteral("Never");
}

std::optional<int> expiresInDays(AccessTokenExpiry expiry) {
    switch (expiry) {
    case AccessTokenExpiry::days30:
        return 30;
    case AccessTokenExpiry::days90:
        return 90;
    case AccessTokenExpiry::year:
        return 365;
    case AccessTokenExpiry::never:
        break;
    }
    return std::nullopt;
}

const QList<AccessTokenExpiry>& allAccessTokenExpiries() {
    // Built on the first call and kept for the process, so the returned reference stays valid. The
    // order runs from the shortest lifetime to the longest.
    static const QList<AccessTokenExpiry> all{AccessTokenExpiry::days30, AccessTokenExpiry::days90,
                                              AccessTokenExpiry::year, AccessTokenExpiry::never};
    return all;
}

AccessTokenService::Payload AccessTokenService::Payload::fromJson(const nlohmann::json& json) {
    Payload payload;
    // The listed fields and the secret sit side by side in one object. This call also rejects a
    // reply that is not an object before the key lookup below.
    payload.view = AccessToken::fromJson(json);
    const nlohmann::json* token = decode::field(json, "token");
    if (!token)
        throw DecodingError("missing value for key \"token\"");
    // Strict, unlike the fields of the view: a number here is refused rather than turned into
    // text. The check also keeps the failure a DecodingError, since get would throw the JSON
    // library's own type error.
    if (!token->is_string())
        throw DecodingError("expected a string for key \"token\"");
    payload.plaintext = QString::fromStdString(token->get<std::string>());
    return payload;
}

QString AccessTokenService::tokenPath(const QString& id) {
    return QStringLiteral("/api/auth/tokens/") + url::encodeComponent(id);
}

QCoro::Task<std::vector<AccessToken>> AccessTokenService::list() {
    auto envelope = co_await m_api.send<CloudDataEnvelope<std::vector<AccessToken>>>(
        m_api.makeRequest(QStringLiteral("/api/auth/tokens"), "GET"));
    co_return std::move(envelope.data);
}

QCoro::Task<AccessTokenService::Payload> AccessTokenService::create(QString name, AccessTokenExpiry expiry) {
    const std::optional<int> days = expiresInDays(expiry);
    // A token without an end is sent as an explicit null, not by leaving the key out: days90 gives
    // "expiresInDays": 90, never gives "expiresInDays": null.
    const nlohmann::json body{{"name", name.toStdString()},
                              {"expiresInDays", days ? nlohmann::json(*days) : nlohmann::json(nullptr)}};
    auto envelope = co_await m_api.send<CloudDataEnvelope<Payload>>(
        m_api.makeRequest(QStringLiteral("/api/auth/tokens"), "POST", body));
    co_return std::move(envelope.data);
}

QCoro::Task<> AccessTokenService::revoke(QString id) {
    co_await m_api.send<CloudEmptyResponse>(m_api.makeRequest(tokenPath(id), "DELETE"));
}

QString serverMessageOrFallback(const std::exception& error, const QString& fallback) {
    const auto* apiError = dynamic_cast<const APIError*>(&error);
    // The kind must be checked because serverMessage() returns the same field that holds the
    // underlying description of decoding and network errors; without it that technical text would
    // reach the user. Any other exception type makes the cast null and takes the fallback.
    if (apiError && apiError->kind() == APIError::Kind::serverError && !apiError->serverMessage().isEmpty())
        return apiError->serverMessage();
    return fallback;
}

QString serverMessageOrFallback(const std::exception_ptr& error, const QString& fallback) {
    // An exception_ptr can only be inspected by rethrowing it. A null one is skipped, as
    // rethrowing it is undefined, and something not derived from std::exception is swallowed
    // below; both end at the fallback.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return serverMessageOrFallback(e, fallback);
    } catch (...) {
    }
    return fallback;
}

} // namespace quorlai
