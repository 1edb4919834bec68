#pragma once

#include "api/APIClient.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorlai {

enum class UnitSystem { metric, imperial };
enum class ResponseStyle { concise, balanced, detailed };

QString unitSystemText(UnitSystem system);
QString responseStyleText(ResponseStyle style);

// The account's chat preferences as the service returns them. unitSystem and responseStyle keep the
// service's text, also one that names no case.
struct ChatPreferences {
    std::optional<QString> displayName;
    std::optional<QString> country;
    std::optional<QString> language;
    std::optional<QString> unitSystem;
    std::optional<QString> responseStyle;
    std::optional<QString> customInstructions;
    std::optional<bool> memoryEnabled;

    static ChatPreferences fromJson(const nlohmann::json& json);
    // What a reply without preferences stands for: nothing set, memory on.
    static ChatPreferences fallback();
    friend bool operator==(const ChatPreferences&, const ChatPreferences&) = default;
};

// A partial update: a field left out is not sent. A text is trimmed, and an empty one clears the
// preference; for the two choices, an inner none clears.
struct ChatPreferencesUpdate {
    std::optional<QString> displayName;
    std::optional<QString> country;
    std::optional<QString> language;
    std::optional<std::optional<UnitSystem>> unitSystem;
    std::optional<std::optional<ResponseStyle>> responseStyle;
    std::optional<QString> customInstructions;
    std::optional<bool> memoryEnabled;

    nlohmann::json body() const;
};

// The client of the chat-preference endpoint. Keeps no state.
class PersonalizationService {
public:
    explicit PersonalizationService(APIClient& api) : m_api(api) {}

    QCoro::Task<ChatPreferences> fetchPreferences();
    QCoro::Task<ChatPreferences> updatePreferences(ChatPreferencesUpdate update);
    // The same request; none when the reply holds no preferences record.
    QCoro::Task<std::optional<ChatPreferences>> putPreferences(ChatPreferencesUpdate update);

private:
    APIClient& m_api;
};

} // namespace quorlai
