/*
 * Decodes the JSON of stored conversations into plain records. Decoding runs from the outside in:
 * a response reads its conversation and its message list, a conversation reads its own messages,
 * and a message reads its files. The records keep absent fields absent instead of filling in
 * defaults, and the accessors choose between the places where a reply may carry the same thing.
 */
#include "chat/ChatMessage.h"

#include "api/LenientDecoding.h"
#include "chat/ChatDecoding.h"

#include <QUuid>

namespace quorlai {
namespace {

struct MetaContainer {
    std::optional<std::vector<ChatMessageFile>> files;
    static MetaContainer fromJson(const nlohmann::json& json) {
        return {decode::optionalRecord<std::vector<ChatMessageFile>>(json, "files")};
    }
};

// A malformed "files" list is dropped as a whole; the one under "meta" stands in when it reads cleanly.
std::optional<std::vector<ChatMessageFile>> messageFiles(const nlohmann::json& json) {
    // A malformed list leaves through the catch and a missing one leaves the optional unset, so
    // both go on to "meta". A well-formed empty list is returned as it is, because presence is
    // tested and not length.
    try {
        if (auto files = decode::optionalRecord<std::vector<ChatMessageFile>>(json, "files"))
            return files;
    } catch (const DecodingError&) {
    }
    if (auto meta = decode::recordOrAbsent<MetaContainer>(json, "meta"))
        return meta->files;
    return std::nullopt;
}

} // namespace

ChatMessageFile ChatMessageFile::fromJson(const nlohmann::json& json) {
    ChatMessageFile file;
    file.originalName = decode::optionalText(json, "originalName");
    file.filename = decode::optionalText(json, "filename");
    file.name = decode::optionalText(json, "name");
    file.mimeType = decode::optionalText(json, "mimeType");
    file.size = decode::optionalInt64(json, "size");
    file.url = decode::optionalText(json, "url");
    file.path = decode::optionalText(json, "path");
    file.key = decode::optionalText(json, "key");
    return file;
}

QString ChatMessageFile::identity() const {
    if (filename)
        return *filename;
    if (key)
        return *key;
    // With neither name nor key, two calls on the same record give different values, so a caller
    // that has to match files later must keep the first result.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

ChatMessage ChatMessage::fromJson(const nlohmann::json& json) {
    ChatMessage message;
    message.id = decode::integerOrTextId(json, "id", "ChatMessage id must be a string or int");
    message.content = decode::requiredText(json, "content");
    message.role = decode::requiredText(json, "role");
    message.createdAt = decode::optionalText(json, "createdAt");
    message.model = decode::optionalText(json, "model");
    message.fileUrl = decode::optionalText(json, "fileUrl");
    message.files = messageFiles(json);
    // A value that is not a text reads as absent here, so an odd finish reason does not cost the
    // whole message.
    message.finishReason = decode::textOrAbsent(json, "finishReason");
    return message;
}

ConversationDetail ConversationDetail::fromJson(const nlohmann::json& json) {
    ConversationDetail detail;
    detail.id = decode::integerOrTextId(json, "id", "ConversationDetail id must be a string or int");
    detail.title = decode::optionalText(json, "title");
    detail.chats = decode::optionalRecord<std::vector<ChatMessage>>(json, "chats");
    detail.instructions = decode::textOrAbsent(json, "instructions");
    // Empty instructions become absent, so readers have one case to test for "none".
    if (detail.instructions && detail.instructions->isEmpty())
        detail.instructions.reset();
    return detail;
}

ConversationDetailResponse ConversationDetailResponse::fromJson(const nlohmann::json& json) {
    ConversationDetailResponse response;
    response.conversation = decode::optionalRecord<ConversationDetail>(json, "conversation");
    response.messages = decode::optionalRecord<std::vector<ChatMessage>>(json, "messages");
    return response;
}

std::vector<ChatMessage> ConversationDetailResponse::allMessages() const {
    // Presence decides: {"messages": [], "conversation": {"chats": [...]}} gives an empty list,
    // and the chats are not looked at.
    if (messages)
        return *messages;
    if (conversation && conversation->chats)
        return *conversation->chats;
    return {};
}

} // namespace quorlai
