/*
 * Plays the agent model for clients, answering each turn with a stream of server-sent events. A
 * turn passes the session, credit and budget checks, then takes its events from the next script
 * entry or, without one, from a built-in demo that picks a tool by words in the prompt. The events
 * are read back to work out text, tool calls and cost, which are stored and charged before the
 * stream is returned. Accounts and stored messages are used under State's mutex, while the script,
 * recorded turns and holds are under m_mutex; a turn does not hold both at once.
 */
#include "AgentApi.h"

#include "AuthApi.h"
#include "SyncedSessionsApi.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>

namespace devserver {

namespace {

// The blank line ends the event for a server-sent events reader.
std::string sse(const Json& event) {
    return "data: " + event.dump() + "\n\n";
}

Json failure(const std::string& message, const std::string& code) {
    return {{"type", "error"}, {"error", message}, {"code", code}};
}

// A missing or non-numeric value counts as 0.
double number(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::string lowered(std::string text) {
    // The cast matters because tolower is undefined for negative char values, which UTF-8 bytes
    // can be.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Matches substrings, not whole words: "plan" is also found in "explanation".
bool mentions(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (text.find(word) != std::string::npos)
            return true;
    return false;
}

// What a turn says and costs, read from its events as the client would join them.
struct TurnRecord {
    std::string text;
    // Stays an empty array when the turn asks for no tool.
    Json calls = Json::array();
    double cost = 0;
};

// Joins text deltas, adds up usage costs and gathers tool calls. Raw string events are skipped, so
// what they carry is neither stored nor charged.
TurnRecord recordOf(const std::vector<Json>& events) {
    TurnRecord record;
    Json finalCalls = Json::array();
    // Partial calls by index; the ordered map puts them back in index order whatever order they
    // arrived in.
    std::map<std::int64_t, Json> pieces;
    for (const Json& event : events) {
        if (!event.is_object())
            continue;
        const std::string type = event.value("type", std::string());
        if (type == "text" && event.contains("delta") && event["delta"].is_string()) {
            record.text += event["delta"].get<std::string>();
        } else if (type == "tool_calls" && event.contains("toolCalls") && event["toolCalls"].is_array()) {
            // A later complete list replaces an earlier one.
            finalCalls = event["toolCalls"];
        } else if (type == "tool_call_delta") {
            const std::int64_t index = event.contains("index") && event["index"].is_number_integer()
                                           ? event["index"].get<std::int64_t>()
                                           : 0;
            // Pieces with the same index build one call: arguments arriving as {"path": and then
            // "a"} join to {"path":"a"}. An empty id or name does not overwrite one already
            // received.
            Json& piece = pieces[index];
            if (piece.is_null())
                piece = Json{{"id", ""}, {"name", ""}, {"arguments", ""}};
            for (const char* key : {"id", "name"})
                if (event.contains(key) && event[key].is_string() && !event[key].get<std::string>().empty())
                    piece[key] = event[key];
            if (event.contains("argumentsDelta") && event["argumentsDelta"].is_string())
                piece["arguments"] = piece["arguments"].get<std::string>() + event["argumentsDelta"].get<std::string>();
        } else if (type == "usage") {
            record.cost += number(event, "turnCost");
        }
    }
    record.calls = finalCalls;
    // Pieces count only when no complete list came, so a call sent both ways is not recorded
    // twice. A piece that never got a name is dropped.
    if (record.calls.empty())
        for (const auto& [index, piece] : pieces)
            if (!piece["name"].get<std::string>().empty())
                record.calls.push_back(piece);
    return record;
}

} // namespace

// Replaces what is left of the earlier script.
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
        // setScript locks m_mutex itself, so it must run before the lock below. Recorded turns are
        // cleared so that a test sees just its own.
        setScript(*turns);
        std::lock_guard lock(m_mutex);
        m_turns.clear();
        return Reply::json(200, Json{{"success", true}});
    });
    test.add("POST", "/__test/agent/hold", [this](const Call& call) {
        std::lock_guard lock(m_mutex);
        // Applies to the next turn that is not refused; the number is the count of chunks before
        // the hold, 0 by default.
        m_holdNext = call.body.value("after", 0);
        // A fresh hold, so a release of an earlier one does not carry over.
        m_hold = std::make_shared<StreamHold>();
        return Reply::json(200, Json{{"success", true}});
    });
    test.add("POST", "/__test/agent/release", [this](const Call&) {
        std::shared_ptr<StreamHold> hold;
        {
            std::lock_guard lock(m_mutex);
            // The pointer is copied under the lock and released outside it.
            hold = m_hold;
        }
        hold->release();
        return Reply::json(200, Json{{"success", true}});
    });
    test.add("GET", "/__test/agent/turns", [this](const Call&) {
        std::lock_guard lock(m_mutex);
        return Reply::json(200, Json(m_turns));
    });
}

// Call with m_mutex held. Null means the script has run out, and the built-in turn answers.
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
        // Keep the id and not the pointer, since the account may be removed once the lock is gone.
        userId = user->id;
    }
    const auto conversation = call.body.find("conversationId");
    const auto messages = call.body.find("messages");
    if (conversation == call.body.end() || !conversation->is_number_integer() || messages == call.body.end() ||
        !messages->is_array() || !call.body.contains("model"))
        return Reply::error(400, "BAD_REQUEST", "Need \"conversationId\", \"model\" and \"messages\"");
    const std::int64_t conversationId = conversation->get<std::int64_t>();
    // The credits the account has left and the run's budget are checked before the model is asked.
    std::optional<Json> refusal;
    {
        std::lock_guard lock(m_state.mutex);
        // Stored before the credit check, so the client's messages are kept even when the turn is
        // refused.
        if (const auto keep = call.body.find("persistMessages"); keep != call.body.end())
            persistCodingMessages(m_state, userId, conversationId, *keep);
        // Looked up again because the lock was released in between; the account may be gone.
        const User* user = m_state.accounts.findById(userId);
        if (user && user->usedCredits >= user->totalCredits)
            refusal = failure("You have run out of credits.", "INSUFFICIENT_CREDITS");
    }
    // Lack of credits takes precedence over the budget. Reaching the budget is enough: 0.5 spent
    // of 0.5 is refused. A missing spentThisRun counts as 0.
    if (const auto budget = call.body.find("budgetCredits");
        !refusal && budget != call.body.end() && budget->is_number() &&
        number(call.body, "spentThisRun") >= budget->get<double>())
        refusal = failure("This run has reached its credit budget.", "BUDGET_EXCEEDED");
    Json scripted;
    int holdAfter = -1;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the refusal is sent, so refused turns are listed too.
        m_turns.push_back(call.body);
        // A refusal is a normal 200 stream with one error event, and it uses up neither a script
        // entry nor an armed hold. The -1 also keeps stream() from locking m_mutex, which is held
        // here.
        if (refusal)
            return stream(std::vector<Json>(1, *refusal), -1);
        scripted = nextScriptedTurn();
        // Taking the value and resetting it to -1 makes an armed hold apply to one turn.
        holdAfter = std::exchange(m_holdNext, -1);
    }
    std::vector<Json> events;
    // A script entry is a plain list of events, or an object with either a status for a non-stream
    // reply or events with an optional holdAfter. Anything else, null included, gets the built-in
    // turn.
    if (scripted.is_array()) {
        events.assign(scripted.begin(), scripted.end());
    } else if (scripted.is_object()) {
        // Returned as it is: nothing is charged and no assistant message is stored.
        if (scripted.contains("status")) {
            Reply reply;
            reply.status = scripted.value("status", 500);
            reply.body = scripted.value("body", std::string());
            reply.contentType = scripted.value("contentType", std::string("application/json"));
            return reply;
        }
        const Json list = scripted.value("events", Json::array());
        events.assign(list.begin(), list.end());
        // The entry's own value overrides a hold armed through the test route.
        if (scripted.contains("holdAfter"))
            holdAfter = scripted.value("holdAfter", 0);
    } else {
        events = builtInTurn(call.body);
    }
    // Every turn that does not fail ends with its done event, as the service's turns do.
    const bool ends = std::any_of(events.begin(), events.end(), [](const Json& event) {
        const std::string type = event.is_object() ? event.value("type", std::string()) : std::string();
        return type == "done" || type == "error";
    });
    if (!ends) {
        // A raw string may stop in the middle of a line. The newline keeps the done event from
        // being glued to it.
        if (!events.empty() && events.back().is_string() && !events.back().get<std::string>().ends_with('\n'))
            events.push_back("\n");
        events.push_back({{"type", "done"}, {"finishReason", "stop"}});
    }
    // The turn is charged to the account, and its reply is stored with the conversation as the
    // service does, so synced transcripts show it.
    const TurnRecord record = recordOf(events);
    {
        std::lock_guard lock(m_state.mutex);
        // The whole cost is charged before the first chunk goes out, whatever part of the stream
        // the client then reads.
        if (User* user = m_state.accounts.findById(userId))
            user->usedCredits += record.cost;
        // A turn with neither text nor calls, such as a plain error, leaves no message behind.
        if (!record.text.empty() || !record.calls.empty()) {
            Json reply{{"role", "assistant"}, {"content", record.text}};
            if (!record.calls.empty())
                reply["toolCalls"] = record.calls;
            persistCodingMessages(m_state, userId, conversationId, Json::array({reply}));
        }
    }
    return stream(std::move(events), holdAfter);
}

// Needs a body with a "messages" array, which turn() has checked. The usual exchange takes two
// turns: the first asks for a tool, the second finds the tool's result as the last message and
// reports it.
std::vector<Json> AgentApi::builtInTurn(const Json& body) {
    const Json& messages = body["messages"];
    const std::string model = body.value("model", std::string("demo"));
    std::string prompt;
    // The newest user message decides, so the same prompt still applies when tool messages follow
    // it.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->is_object() && it->value("role", std::string()) == "user") {
            prompt = lowered(it->value("content", std::string()));
            break;
        }
    }
    const bool afterTool = !messages.empty() && messages.back().is_object() &&
                           messages.back().value("role", std::string()) == "tool";
    // Cut to 2000 bytes to keep the report short.
    const std::string result = afterTool ? messages.back().value("content", std::string()).substr(0, 2000) : "";
    std::vector<Json> events{{{"type", "start"}, {"model", model}, {"turnId", "turn-demo"}}};
    const auto say = [&](const std::string& text) { events.push_back({{"type", "text"}, {"delta", text}}); };
    const auto ask = [&](const std::string& name, const Json& arguments) {
        const std::string id = "call-demo-" + std::to_string(++m_callCounter);
        // The arguments travel as a string of JSON, not as a nested object.
        events.push_back({{"type", "tool_calls"},
                          {"toolCalls", Json::array({{{"id", id}, {"name", name}, {"arguments", arguments.dump()}}})}});
    };
    // One behaviour per prompt, chosen by its words; each asks for one tool and then reports.
    if (mentions(prompt, {"error"})) {
        events.push_back(failure("The demo model failed on purpose.", "DEMO_FAILURE"));
        return events;
    }
    // The order of these tests settles prompts that match several: "write a plan" gets the plan,
    // not the file. "run " needs its trailing space, so a prompt ending in "run" does not match
    // it.
    if (afterTool) {
        say("Done. Here is what came back:\n\n" + result);
    } else if (mentions(prompt, {"subagent", "delegate"})) {
        say("I'll hand this to a subagent.");
        ask("task", {{"description", "Look around"}, {"prompt", "Read README.md and sum it up."}});
    } else if (mentions(prompt, {"plan"})) {
        say("Here is the plan.");
        ask("update_plan", {{"tasks", Json::array({{{"title", "Read the code"}, {"status", "completed"}},
                                                    {{"title", "Make the change"}, {"status", "in_progress"}},
                                                    {{"title", "Run the tests"}, {"status", "pending"}}})}});
    } else if (mentions(prompt, {"command", "run "})) {
        say("Let me run a command.");
        ask("run_command", {{"command", "ls -la"}});
    } else if (mentions(prompt, {"edit", "write"})) {
        say("I'll write a file.");
        ask("write_file", {{"path", "quorlai-demo.txt"}, {"content", "Written by the demo model.\n"}});
    } else if (mentions(prompt, {"read"})) {
        say("Let me read the README.");
        ask("read_file", {{"path", "README.md"}});
    } else {
        say("Let me look at the project first.");
        ask("list_directory", {{"path", "."}});
    }
    // recordOf() reads this cost back, and turn() charges it.
    events.push_back({{"type", "usage"}, {"turnCost", 0.01}});
    // "tool_calls" tells the client to run the tool and come back; "stop" ends the exchange.
    events.push_back({{"type", "done"}, {"finishReason", afterTool ? "stop" : "tool_calls"}});
    return events;
}

// Strings go out exactly as written, which lets a script send malformed or partial data; other
// events are framed by sse(). A negative holdAfter means no hold.
Reply AgentApi::stream(std::vector<Json> events, int holdAfter) {
    Reply reply;
    reply.status = 200;
    reply.contentType = "text/event-stream";
    for (const Json& event : events)
        reply.chunks.push_back(event.is_string() ? event.get<std::string>() : sse(event));
    if (holdAfter >= 0) {
        std::shared_ptr<StreamHold> hold;
        {
            // A copy of the current hold, so arming a new one later does not affect this stream.
            std::lock_guard lock(m_mutex);
            hold = m_hold;
        }
        const std::size_t at = std::size_t(holdAfter);
        // A silent reply: nothing more is written until released or the client goes away.
        reply.beforeChunk = holdFrom(std::move(hold), at);
        // With 3 chunks and a hold after 3, the added chunk takes index 3 and gives the hold
        // something to stop before. A line starting with a colon is a comment that event readers
        // ignore.
        if (reply.chunks.size() <= at)
            reply.chunks.push_back(": held\n");
    }
    // Leaves at least one chunk in the reply even for an empty event list.
    if (reply.chunks.empty())
        reply.chunks.push_back("\n");
    return reply;
}

} // namespace devserver
