#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

enum class ConversationKind { chat, coding };

QString conversationKindText(ConversationKind kind);

// One conversation of the account as the service lists it.
struct Conversation {
    QString id;
    std::optional<QString> title;
    std::optional<QString> createdAt; // the service's ISO 8601 text, unparsed
    std::optional<QString> updatedAt;
    ConversationKind kind = ConversationKind::chat;

    static Conversation fromJson(const nlohmann::json& json);

    // The title the lists show: the own title, else "Chat · <MMM d>" of the first date, else "Chat #<id>".
    QString displayTitle() const;
};

// The wrapped form of a conversation list.
struct ConversationListResponse {
    std::optional<std::vector<Conversation>> data;
    std::optional<std::vector<Conversation>> conversations;

    static ConversationListResponse fromJson(const nlohmann::json& json);
    std::vector<Conversation> list() const;
};

// The wrapped reply to creating a conversation.
struct CreateConversationResponse {
    std::optional<Conversation> conversation;
    std::optional<QString> id;
    std::optional<QString> title;

    static CreateConversationResponse fromJson(const nlohmann::json& json);
};

// The public link of a shared conversation.
QString shareLinkURL(const QString& shareToken, const QString& webBaseURL);

} // namespace quorlai
