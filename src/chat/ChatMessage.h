#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

// One file attached to a stored message.
struct ChatMessageFile {
    std::optional<QString> originalName;
    std::optional<QString> filename;
    std::optional<QString> name;
    std::optional<QString> mimeType;
    std::optional<qint64> size;
    std::optional<QString> url;
    std::optional<QString> path;
    std::optional<QString> key;

    static ChatMessageFile fromJson(const nlohmann::json& json);
    // filename, else key, else a fresh UUID each time it is asked for.
    QString identity() const;
};

// One stored message of a conversation.
struct ChatMessage {
    QString id;
    QString content;
    QString role; // "user" marks the user's own messages
    std::optional<QString> createdAt;
    std::optional<QString> model;
    std::optional<QString> fileUrl;
    std::optional<std::vector<ChatMessageFile>> files; // "files", else "meta"."files"
    std::optional<QString> finishReason;

    static ChatMessage fromJson(const nlohmann::json& json);
};

// A conversation as the detail and shared-conversation endpoints return it.
struct ConversationDetail {
    QString id;
    std::optional<QString> title;
    std::optional<std::vector<ChatMessage>> chats;
    std::optional<QString> instructions; // absent when empty or not a text

    static ConversationDetail fromJson(const nlohmann::json& json);
};

struct ConversationDetailResponse {
    std::optional<ConversationDetail> conversation;
    std::optional<std::vector<ChatMessage>> messages;

    static ConversationDetailResponse fromJson(const nlohmann::json& json);
    // "messages", else the conversation's "chats", else none.
    std::vector<ChatMessage> allMessages() const;
};

} // namespace quorlai
