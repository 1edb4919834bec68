#pragma once

#include "Http.h"
#include "State.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace devserver {

// The coding agent's model turns: POST /api/agent/turn answered with server-sent events. Replies come
// from a script of turns (the command line's file or the test controls), else from a small built-in
// responder whose behaviour the prompt's words choose. Each turn is charged to the account and its
// reply stored with the conversation.
class AgentApi {
public:
    explicit AgentApi(State& state) : m_state(state) {}

    // A turn is a list of event objects, or an object {"events": [...]} that may also give "status" and
    // "body" (an error answer instead of events) or "holdAfter" (events sent before falling silent).
    // Throws std::invalid_argument when the script is not a list of turns.
    void setScript(const Json& turns);
    void addRoutes(Router& api);
    // /__test/agent/script (replace the script), /__test/agent/hold (the next turn falls silent after
    // "after" events until released), /__test/agent/release, /__test/agent/turns (bodies received).
    void addTestRoutes(Router& test);

private:
    Reply turn(const Call& call);
    Json nextScriptedTurn();
    // The built-in responder: a behaviour chosen by words of the prompt (read, edit or write, run a
    // command, plan, subagent, error), each call with an id of its own.
    std::vector<Json> builtInTurn(const Json& body);
    Reply stream(std::vector<Json> events, int holdAfter);

    State& m_state;
    std::mutex m_mutex;
    std::deque<Json> m_script;
    std::vector<Json> m_turns;
    int m_holdNext = -1;
    std::atomic<int> m_callCounter{0};
    std::shared_ptr<StreamHold> m_hold = std::make_shared<StreamHold>();
};

} // namespace devserver
