#pragma once

#include "Http.h"
#include "State.h"

namespace devserver {

// Conversations, messages with their streamed replies, sharing, instructions, the model catalogue,
// credits, memories and the chat, model and marketing preferences. State is kept per account.
void addChatRoutes(Router& router, State& state);

// The stream text of one reply, framed as the settings say and cut into chunks.
std::vector<std::string> frameStream(const std::vector<Json>& events, const StreamSettings& settings);

} // namespace devserver
