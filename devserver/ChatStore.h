#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devserver {

using Json = nlohmann::json;

struct StoredFile {
    std::string key;
    std::string originalName;
    std::string mimeType;
    std::string content;
};

struct StoredMessage {
    std::int64_t id = 0;
    std::string role; // "user" or "assistant"
    std::string content;
    std::string model;
    std::string createdAt;
    std::string finishReason;
    std::vector<StoredFile> files;
    Json meta; // a coding message's tool calls or result; null for none
};

struct StoredConversation {
    std::int64_t id = 0;
    std::string title;
    std::string kind = "chat";
    std::string createdAt;
    std::string updatedAt;
    std::uint64_t touched = 0; // orders the list: most recently changed first
    std::string instructions;
    std::string shareToken;
    std::vector<StoredMessage> messages;
};

struct StoredMemory {
    std::int64_t id = 0;
    std::string content;
    std::optional<std::int64_t> sourceConversationId;
    std::string createdAt;
    std::string updatedAt;
};

// Everything chat-related one account keeps.
struct UserChat {
    std::map<std::int64_t, StoredConversation> conversations;
    std::vector<StoredMemory> memories;
    nlohmann::json preferences = {{"memoryEnabled", true}};
    std::set<std::string> disabledModels;
    bool marketingEmails = true;
};

struct StreamHold;

// How replies are streamed: "data" ("data: " lines), "json" (bare JSON lines) or "message" (message{…}
// frames); chunkBytes > 0 cuts the stream into pieces of that many bytes (characters may be split).
// With a hold, every reply stops before chunk holdAfter until the hold is released.
struct StreamSettings {
    std::string framing = "data";
    std::size_t chunkBytes = 0;
    int delayMs = 0;
    std::size_t holdAfter = 0;
    std::shared_ptr<StreamHold> hold;
};

// A reply given by a test in place of the built-in responder.
struct ScriptedReply {
    std::vector<std::string> tokens;
    std::string finishReason = "stop";
    nlohmann::json error; // null: the reply completes
};

// Chat data of every account. Not locked itself: the owner guards it.
struct ChatStore {
    static constexpr std::size_t kMemoryLimit = 25;

    std::map<std::int64_t, UserChat> users;
    // Share token → (account id, conversation id).
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> shares;
    std::int64_t nextConversationId = 1;
    std::int64_t nextMessageId = 1;
    std::int64_t nextMemoryId = 1;
    std::uint64_t clock = 0;
    StreamSettings stream;
    std::deque<ScriptedReply> scripted;

    // Drops an account's chat data; its share links stop working.
    void removeUser(std::int64_t userId);
};

// The current UTC time as the service writes it: 2026-01-31T12:00:00Z.
std::string isoNow();

} // namespace devserver
