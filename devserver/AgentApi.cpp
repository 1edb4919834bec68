#include "AgentApi.h"

#include "AuthApi.h"
#include "SyncedSessionsApi.h"

#include <chrono>
#include <stdexcept>

namespace devserver {

namespace {

std::string sse(const Json& event) {
    return "data: " + event.dump() + "\n\n";
}

} // namespace

void AgentApi::setScript(const Json& turns) {
    if (!turns.is_array())
        throw std::invalid_argument("the agent script must be a JSON list of turns");
    std::lock_guard lock(m_mutex);
    m_script.assign(turns.begin(), turns.end());
}

void AgentApi::addRoutes(Router& api) {
    api.add("POST", "/api/agent/turn", [this](const Call& call) { return turn(call); });
}

void AgentApi::addTestRoutes(Router& test) {
    test.add("POST", "/__test/agent/script", [this](const Call& call) {
        const auto turns = call.body.find("turns");
        if (turns == call.body.end() || !turns->is_array())
            return Reply::error(400, "BAD_REQUEST", "Need \"turns\"");
        setScript(*turns);
        std::lock_guard lock(m_mutex);
        m_turns.clear();
        return Reply::json(200, Json{{"success", true}});
    });
    test.add("POST", "/__test/agent/hold", [this](const Call& call) {
        std::lock_guard lock(m_mutex);
        m_holdNext = call.body.value("after", 0);
        m_hold = std::make_shared<Hold>();
        return Reply::json(200, Json{{"success", true}});
    });
    test.add("POST", "/__test/agent/release", [this](const Call&) {
        std::shared_ptr<Hold> hold;
        {
            std::lock_guard lock(m_mutex);
            hold = m_hold;
        }
        {
            std::lock_guard lock(hold->mutex);
            hold->open = true;
        }
        hold->released.notify_all();
        return Reply::json(200, Json{{"success", true}});
    });
    test.add("GET", "/__test/agent/turns", [this](const Call&) {
        std::lock_guard lock(m_mutex);
        return Reply::json(200, Json(m_turns));
    });
}

Json AgentApi::nextScriptedTurn() {
    if (m_script.empty())
        return nullptr;
    Json turn = std::move(m_script.front());
    m_script.pop_front();
    return turn;
}

Reply AgentApi::turn(const Call& call) {
    std::int64_t userId = 0;
    {
        std::lock_guard lock(m_state.mutex);
        const User* user = m_state.accounts.sessionUser(call.cookie(kSessionCookie));
        if (!user)
            return Reply::error(401, "UNAUTHORIZED", "Please sign in");
        userId = user->id;
    }
    const auto conversation = call.body.find("conversationId");
    const auto messages = call.body.find("messages");
    if (conversation == call.body.end() || !conversation->is_number_integer() || messages == call.body.end() ||
        !messages->is_array() || !call.body.contains("model"))
        return Reply::error(400, "BAD_REQUEST", "Need \"conversationId\", \"model\" and \"messages\"");
    if (const auto keep = call.body.find("persistMessages"); keep != call.body.end()) {
        std::lock_guard lock(m_state.mutex);
        persistCodingMessages(m_state, userId, conversation->get<std::int64_t>(), *keep);
    }
    Json scripted;
    int holdAfter = -1;
    {
        std::lock_guard lock(m_mutex);
        m_turns.push_back(call.body);
        scripted = nextScriptedTurn();
        holdAfter = std::exchange(m_holdNext, -1);
    }
    std::vector<Json> events;
    if (scripted.is_array()) {
        events.assign(scripted.begin(), scripted.end());
    } else if (scripted.is_object()) {
        if (scripted.contains("status")) {
            Reply reply;
            reply.status = scripted.value("status", 500);
            reply.body = scripted.value("body", std::string());
            reply.contentType = scripted.value("contentType", std::string("application/json"));
            return reply;
        }
        const Json list = scripted.value("events", Json::array());
        events.assign(list.begin(), list.end());
        if (scripted.contains("holdAfter"))
            holdAfter = scripted.value("holdAfter", 0);
    } else {
        events = builtInTurn(call.body);
    }
    return stream(std::move(events), holdAfter);
}

std::vector<Json> AgentApi::builtInTurn(const Json& body) {
    const Json& messages = body["messages"];
    const std::string model = body.value("model", std::string("demo"));
    std::vector<Json> events{{{"type", "start"}, {"model", model}, {"turnId", "turn-demo"}}};
    const bool afterTool = !messages.empty() && messages.back().is_object() &&
                           messages.back().value("role", std::string()) == "tool";
    if (!afterTool) {
        events.push_back({{"type", "text"}, {"delta", "Let me look at the project first."}});
        events.push_back({{"type", "tool_calls"},
                          {"toolCalls", Json::array({{{"id", "call-demo-1"},
                                                      {"name", "list_directory"},
                                                      {"arguments", R"({"path":"."})"}}})}});
    } else {
        const std::string listing = messages.back().value("content", std::string());
        events.push_back({{"type", "text"},
                          {"delta", "Here is what the project folder holds:\n\n" + listing.substr(0, 2000)}});
    }
    events.push_back({{"type", "usage"}, {"turnCost", 0.01}});
    events.push_back({{"type", "done"}, {"finishReason", afterTool ? "stop" : "tool_calls"}});
    return events;
}

Reply AgentApi::stream(std::vector<Json> events, int holdAfter) {
    Reply reply;
    reply.status = 200;
    reply.contentType = "text/event-stream";
    for (const Json& event : events)
        reply.chunks.push_back(event.is_string() ? event.get<std::string>() : sse(event));
    if (holdAfter >= 0) {
        std::shared_ptr<Hold> hold;
        {
            std::lock_guard lock(m_mutex);
            hold = m_hold;
        }
        const std::size_t at = std::size_t(holdAfter);
        // A silent reply: nothing more is written until released or the client goes away.
        reply.beforeChunk = [hold, at](std::size_t next, httplib::DataSink& sink) {
            if (next < at)
                return true;
            std::unique_lock lock(hold->mutex);
            while (!hold->open) {
                if (!sink.is_writable())
                    return false;
                hold->released.wait_for(lock, std::chrono::milliseconds(50));
            }
            return true;
        };
        if (reply.chunks.size() <= at)
            reply.chunks.push_back(": held\n");
    }
    if (reply.chunks.empty())
        reply.chunks.push_back("\n");
    return reply;
}

} // namespace devserver
