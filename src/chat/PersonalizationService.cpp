/*
 * Fetches and updates the account's chat preferences through one endpoint.
 * ChatPreferencesUpdate::body() turns a partial update into JSON holding just the fields to
 * change, and putPreferences() sends it. updatePreferences() is that same call with the fallback
 * put in when the reply has no record, as fetchPreferences() does for a read.
 */
#include "chat/PersonalizationService.h"

#include "api/LenientDecoding.h"
#include "base/Text.h"

namespace quorlai {
namespace {

const QString preferencesPath = QStringLiteral("/api/user/preferences/chat");

// The wrapper around a reply, whose record sits under "preferences"; GET and PUT are both decoded
// through it.
struct ChatPreferencesResponse {
    std::optional<ChatPreferences> preferences;
    static ChatPreferencesResponse fromJson(const nlohmann::json& json) {
        return {decode::optionalRecord<ChatPreferences>(json, "preferences")};
    }
};

void putText(nlohmann::json& body, const char* key, const std::optional<QString>& value) {
    // No value writes no key, which differs from writing null: " Ada " is sent as "Ada", while "
    // " trims to nothing and is sent as null.
    if (!value)
        return;
    const QString trimmed = text::trimmed(*value);
    body[key] = trimmed.isEmpty() ? nlohmann::json(nullptr) : nlohmann::json(trimmed.toStdString());
}

// The outer optional says whether to send the key, the inner one what to send: outer none writes
// nothing, inner none writes null, and metric writes "metric".
template <typename Choice>
void putChoice(nlohmann::json& body, const char* key, const std::optional<std::optional<Choice>>& value,
               QString (*text)(Choice)) {
    if (!value)
        return;
    body[key] = *value ? nlohmann::json(text(**value).toStdString()) : nlohmann::json(nullptr);
}

} // namespace

QString unitSystemText(UnitSystem system) {
    return system == UnitSystem::metric ? QStringLiteral("metric") : QStringLiteral("imperial");
}

QString responseStyleText(ResponseStyle style) {
    switch (style) {
    case ResponseStyle::concise:
        return QStringLiteral("concise");
    case ResponseStyle::balanced:
        return QStringLiteral("balanced");
    case ResponseStyle::detailed:
        return QStringLiteral("detailed");
    }
    // Reached only by a value outside the enum; with no default label, the compiler can warn when
    // a new style lacks a case.
    return {};
}

ChatPreferences ChatPreferences::fromJson(const nlohmann::json& json) {
    ChatPreferences preferences;
    preferences.displayName = decode::optionalText(json, "displayName");
    preferences.country = decode::optionalText(json, "country");
    preferences.language = decode::optionalText(json, "language");
    preferences.unitSystem = decode::optionalText(json, "unitSystem");
    preferences.responseStyle = decode::optionalText(json, "responseStyle");
    preferences.customInstructions = decode::optionalText(json, "customInstructions");
    preferences.memoryEnabled = decode::optionalBool(json, "memoryEnabled");
    return preferences;
}

ChatPreferences ChatPreferences::fallback() {
    ChatPreferences preferences;
    preferences.memoryEnabled = true;
    return preferences;
}

nlohmann::json ChatPreferencesUpdate::body() const {
    // A default-constructed json is null, so starting from an object makes an update with nothing
    // set come out as {}.
    nlohmann::json body = nlohmann::json::object();
    putText(body, "displayName", displayName);
    putText(body, "country", country);
    putText(body, "language", language);
    putChoice(body, "unitSystem", unitSystem, &unitSystemText);
    putChoice(body, "responseStyle", responseStyle, &responseStyleText);
    putText(body, "customInstructions", customInstructions);
    // Tests presence, not the value, so switching memory off is sent as false.
    if (memoryEnabled)
        body["memoryEnabled"] = *memoryEnabled;
    return body;
}

QCoro::Task<ChatPreferences> PersonalizationService::fetchPreferences() {
    const auto reply =
        co_await m_api.send<ChatPreferencesResponse>(m_api.makeRequest(preferencesPath, "GET"));
    // The fallback replaces a missing record only; a record without "memoryEnabled" is returned
    // with that field still empty.
    co_return reply.preferences.value_or(ChatPreferences::fallback());
}

// The update is taken by value and moved on, so it stays alive in the coroutine and does not hang
// on the caller's object across the await.
QCoro::Task<ChatPreferences> PersonalizationService::updatePreferences(ChatPreferencesUpdate update) {
    const auto reply = co_await putPreferences(std::move(update));
    co_return reply.value_or(ChatPreferences::fallback());
}

QCoro::Task<std::optional<ChatPreferences>> PersonalizationService::putPreferences(ChatPreferencesUpdate update) {
    const auto reply = co_await m_api.send<ChatPreferencesResponse>(
        m_api.makeRequest(preferencesPath, "PUT", update.body()));
    co_return std::optional<ChatPreferences>(reply.preferences);
}

} // namespace quorlai
