/*
 * Reads and changes the user's preferences over the API. Each method awaits one request and reads
 * the reply through a response struct, whose fromJson() keeps a missing field apart from a filled
 * one. The methods then turn a missing field into a plain value for the caller.
 */
#include "chat/UserService.h"

#include "api/LenientDecoding.h"

#include <vector>

namespace quorlai {
namespace {

struct ModelPreferencesResponse {
    std::optional<QStringList> disabledModelIds;
    static ModelPreferencesResponse fromJson(const nlohmann::json& json) {
        const nlohmann::json* ids = decode::field(json, "disabledModelIds");
        // A reply without the list is accepted, while a list of the wrong type fails the call.
        if (!ids)
            return {};
        if (!ids->is_array())
            throw DecodingError("expected an array for key \"disabledModelIds\"");
        QStringList list;
        for (const auto& id : *ids) {
            const auto text = decode::asText(id);
            // One bad id fails the whole reply; skipping it would leave a switched-off model out
            // of the set unnoticed.
            if (!text)
                throw DecodingError("expected a string in \"disabledModelIds\"");
            list.push_back(*text);
        }
        return {list};
    }
    // A missing list and an empty one both give an empty set, and an id sent twice counts once.
    QSet<QString> set() const {
        return disabledModelIds ? QSet<QString>(disabledModelIds->begin(), disabledModelIds->end())
                                : QSet<QString>();
    }
};

struct MarketingPreferenceResponse {
    std::optional<bool> marketingEmails;
    static MarketingPreferenceResponse fromJson(const nlohmann::json& json) {
        return {decode::optionalBool(json, "marketingEmails")};
    }
};

const QString marketingPath = QStringLiteral("/api/user/preferences/marketing");

} // namespace

QCoro::Task<QSet<QString>> UserService::setModelEnabled(QString modelId, bool enabled) {
    const nlohmann::json body{{"modelId", modelId.toStdString()}, {"enabled", enabled}};
    const auto reply = co_await m_api.send<ModelPreferencesResponse>(
        m_api.makeRequest(QStringLiteral("/api/user/preferences/models"), "PUT", body));
    co_return reply.set();
}

QCoro::Task<QSet<QString>> UserService::setAllModelsEnabled(bool enabled) {
    // The inner pair becomes a key with its value, so the body is an object such as
    // {"enabled":true}, not an array.
    const nlohmann::json body{{"enabled", enabled}};
    const auto reply = co_await m_api.send<ModelPreferencesResponse>(
        m_api.makeRequest(QStringLiteral("/api/user/preferences/models/all"), "PUT", body));
    co_return reply.set();
}

QCoro::Task<bool> UserService::fetchMarketingPreference() {
    const auto reply =
        co_await m_api.send<MarketingPreferenceResponse>(m_api.makeRequest(marketingPath, "GET"));
    co_return reply.marketingEmails.value_or(true);
}

QCoro::Task<bool> UserService::setMarketingEmails(bool marketingEmails) {
    const nlohmann::json body{{"marketingEmails", marketingEmails}};
    const auto reply =
        co_await m_api.send<MarketingPreferenceResponse>(m_api.makeRequest(marketingPath, "PUT", body));
    // The fallback differs from the fetch on purpose of the value sent: after sending false, a
    // fallback of true would tell the caller that the emails are still on.
    co_return reply.marketingEmails.value_or(marketingEmails);
}

} // namespace quorlai
