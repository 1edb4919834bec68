/*
 * Writes coding conversations into the chat store, from an agent turn's messages or from a test
 * route that seeds whole sessions. Both paths build each entry with storedMessage() and finish
 * with touch(), which marks the conversation as changed. Ids come from counters in the shared chat
 * state, so the state's mutex must be held throughout.
 */
#include "SyncedSessionsApi.h"

namespace devserver {

namespace {

// The clock is a counter, so conversations changed within the same moment still get distinct,
// rising values.
void touch(State& state, StoredConversation& c) {
    c.updatedAt = isoNow();
    c.touched = ++state.chat.clock;
}

// Content that is missing or not a string, such as null beside tool calls, is stored as empty text
// instead of raising an error.
StoredMessage storedMessage(State& state, const Json& message, Json meta) {
    StoredMessage stored;
    stored.id = state.chat.nextMessageId++;
    stored.role = message.value("role", std::string());
    stored.content = message.contains("content") && message["content"].is_string()
                         ? message["content"].get<std::string>()
                         : std::string();
    stored.model = message.value("model", std::string());
    stored.createdAt = isoNow();
    stored.meta = std::move(meta);
    return stored;
}

} // namespace

void persistCodingMessages(State& state, std::int64_t userId, std::int64_t conversationId,
                           const Json& messages) {
    if (!messages.is_array())
        return;
    auto& conversations = state.chat.users[userId].conversations;
    const auto found = conversations.find(conversationId);
    if (found == conversations.end())
        return;
    StoredConversation& c = found->second;
    for (const Json& message : messages) {
        if (!message.is_object())
            continue;
        // Stays null when the message has neither a toolCalls array nor a toolResult object.
        Json meta;
        if (const auto calls = message.find("toolCalls"); calls != message.end() && calls->is_array())
            meta["toolCalls"] = *calls;
        if (const auto result = message.find("toolResult"); result != message.end() && result->is_object())
            meta["toolResult"] = *result;
        c.messages.push_back(storedMessage(state, message, std::move(meta)));
    }
    touch(state, c);
}

void addSyncedSessionTestRoutes(Router& test, State& state) {
    test.add("POST", "/__test/synced-sessions", [&state](const Call& call) {
        std::lock_guard lock(state.mutex);
        User* user = state.accounts.findByEmail(call.text("email"));
        if (!user)
            return Reply::error(404, "NOT_FOUND", "No such account");
        const Json sessions = call.body.value("sessions", Json::array());
        Json ids = Json::array();
        for (const Json& session : sessions) {
            if (!session.is_object())
                continue;
            StoredConversation c;
            c.id = state.chat.nextConversationId++;
            c.title = session.value("title", std::string());
            c.kind = session.value("kind", std::string("coding"));
            // A test can backdate createdAt, whereas updatedAt is set to the present by touch().
            c.createdAt = session.value("createdAt", isoNow());
            for (const Json& message : session.value("messages", Json::array()))
                if (message.is_object())
                    c.messages.push_back(storedMessage(state, message, message.value("meta", Json())));
            touch(state, c);
            // The id is noted before the conversation is moved into the store.
            ids.push_back(c.id);
            state.chat.users[user->id].conversations[c.id] = std::move(c);
        }
        return Reply::json(200, Json{{"ids", ids}});
    });
}

} // namespace devserver
