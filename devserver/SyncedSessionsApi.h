#pragma once

#include "Http.h"
#include "State.h"

#include <cstdint>

namespace devserver {

// Coding conversations as the account keeps them. The messages an agent turn asks to keep
// ("persistMessages") are added to its conversation, tool calls and results as "meta", so the chat
// routes list and serve them as synced sessions. Call with the state's mutex held; an unknown
// conversation keeps nothing.
void persistCodingMessages(State& state, std::int64_t userId, std::int64_t conversationId,
                           const Json& messages);

// POST /__test/synced-sessions {"email", "sessions": [{"title", "kind"?, "messages": [{"role", "content",
// "meta"?}]}]}: stores the conversations as given ("meta" kept verbatim, a string included) and
// answers their ids, newest last.
void addSyncedSessionTestRoutes(Router& test, State& state);

} // namespace devserver
