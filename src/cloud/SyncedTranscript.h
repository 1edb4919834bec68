#pragma once

#include "api/JSONValue.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

// One stored message of a coding conversation in the account. Decoding never rejects an object
// because of a field: a missing id becomes a fresh UUID, a missing role or content the empty text,
// and metadata that cannot be read is dropped.
struct CodingMessageRow {
    QString id;
    QString role;
    QString content;
    std::optional<JSONValue> meta;

    // Throws DecodingError only when `json` is not an object.
    static CodingMessageRow fromJson(const nlohmann::json& json);
};

// The reply to one conversation's messages: "messages", or the "chats" nested in "conversation".
struct SyncedTranscriptDetail {
    std::optional<std::vector<CodingMessageRow>> messages;
    std::optional<std::vector<CodingMessageRow>> conversationChats;
    bool hasConversation = false;

    // A key holding a value of the wrong shape throws DecodingError; missing and null are absent.
    static SyncedTranscriptDetail fromJson(const nlohmann::json& json);
    // "messages" when present (even empty), else the conversation's chats, else nothing.
    std::vector<CodingMessageRow> messageList() const;
};

// One tool call of a synced transcript, paired with its result when one was stored.
struct TranscriptToolCall {
    QString id;
    QString name;
    std::optional<QString> arguments;
    std::optional<QString> result;
    bool isError = false;

    friend bool operator==(const TranscriptToolCall&, const TranscriptToolCall&) = default;
};

// One row of a synced transcript: a prompt, a reply with its calls, or a result no reply claimed.
struct TranscriptEntry {
    enum class Kind { user, assistant, tool };

    Kind kind = Kind::user;
    // "m<message id>" for user and assistant entries; the call's id for a tool entry.
    QString id;
    QString text;
    // The reply's calls in order; a tool entry holds exactly its one call.
    std::vector<TranscriptToolCall> toolCalls;

    static TranscriptEntry user(QString id, QString text) {
        return {Kind::user, std::move(id), std::move(text), {}};
    }
    static TranscriptEntry assistant(QString id, QString text, std::vector<TranscriptToolCall> calls) {
        return {Kind::assistant, std::move(id), std::move(text), std::move(calls)};
    }
    static TranscriptEntry tool(TranscriptToolCall call) {
        QString id = call.id;
        return {Kind::tool, std::move(id), {}, {std::move(call)}};
    }

    friend bool operator==(const TranscriptEntry&, const TranscriptEntry&) = default;
};

// Turns stored messages into transcript entries: blank prompts, empty replies and unknown roles are
// dropped, each call carries its result, and a result already shown with its call is not repeated.
std::vector<TranscriptEntry> transcriptEntries(const std::vector<CodingMessageRow>& messages);

} // namespace quorlai
