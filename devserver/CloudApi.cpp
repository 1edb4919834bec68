/*
 * Plays cloud agent runs from fixed scripts and serves their records, events, diffs and GitHub
 * installations to signed-in accounts. A new run either gets its complete event list at once or,
 * in interactive mode, moves on by stages as the client decides the approval, follows up or stops
 * it. The bound handlers run under the state's lock with the caller's own CloudUser; a live stream
 * outlasts that lock and takes it again for each look at the record. The test routes switch the
 * mode, patch runs and make coming streams misbehave.
 */
#include "CloudApi.h"

#include "AuthApi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace devserver {
namespace {

constexpr const char* kPrefix = "/api/agent/cloud";

// One run as clients see it, plus its events in ascending seq order. appendEvent and the live
// stream rely on that order, so events are only added at the end.
struct CloudRunRecord {
    Json run;
    std::vector<Json> events;
    // An interactive run stops at its approval and ends after one follow-up; its record moves with it.
    bool interactive = false;
    int stage = 0; // 0 waiting for the decision, 1 waiting for a follow-up, 2 done
    // Counts the changes made through touch. It is the number the next change will be stamped
    // with, not that of the last one.
    int revision = 0;
};

// The cloud data of one account. Each id in order must also be a key of runs: order gives the
// listing its sequence, runs holds the records.
struct CloudUser {
    std::vector<std::string> order; // newest first
    std::map<std::string, CloudRunRecord> runs;
    std::vector<Json> installations = defaultInstallations();

    // The list is a static that callers can change through the reference. Each new CloudUser
    // copies it when it is created, and the GitHub test route replaces it; both happen under the
    // state's lock.
    static std::vector<Json>& defaultInstallations() {
        static std::vector<Json> list = {Json{{"id", "inst-1"}, {"installationId", "9001"}, {"accountLogin", "demo"},
                                              {"accountType", "User"}}};
        return list;
    }
};

// How the next event streams misbehave.
struct StreamFault {
    bool cut = false;    // ends without the end event
    bool silent = false; // sends only comments, never an event
    bool hold = false;   // after the events it sends, stays open and silent
    long cutAfter = -1;  // with cut or hold: how many events are sent first (-1: all)
    std::size_t longLine = 0; // a data line of this many bytes comes first
    int times = 0;       // how many more streams misbehave so
};


Json event(std::int64_t seq, const char* type, Json payload, std::string createdAt = "2026-01-01T00:00:00Z") {
    return Json{{"seq", seq}, {"type", type}, {"payload", std::move(payload)}, {"createdAt", std::move(createdAt)}};
}

// The update time of a record's revision: one second per change.
std::string revisionTime(int revision) {
    char stamp[32];
    // Revision 75, for example, gives 00:01:15 on the fixed day.
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02dZ", (revision / 60) % 60, revision % 60);
    return stamp;
}

// Every status and every event kind, in a plausible order.
std::vector<Json> script(std::size_t extraEvents = 0) {
    std::vector<Json> events;
    std::int64_t seq = 0;
    // seq is increased before use, so the events are numbered from 1 without gaps. Without extra
    // events the script has 15 entries, and the last, "done", carries seq 15.
    auto add = [&](const char* type, Json payload) { events.push_back(event(++seq, type, std::move(payload))); };
    for (const char* status : {"queued", "provisioning", "running"})
        add("status", {{"status", status}});
    // The second task has no status, so a client has to cope with a task that leaves it out.
    add("plan", {{"tasks", Json::array({{{"title", "Read the code"}, {"status", "done"}}, {{"title", "Fix it"}}})}});
    add("assistant", {{"text", "Looking at the repository."}});
    add("tool_call", {{"id", "call-1"}, {"name", "bash"}, {"summary", "ls"}});
    add("tool_result", {{"id", "call-1"}, {"isError", false}, {"content", "README.md"}});
    add("status", {{"status", "awaiting_approval"}});
    add("approval_requested", {{"approvalId", "appr-1"}, {"kind", "command"}, {"title", "Run tests"}});
    add("approval_resolved", {{"approvalId", "appr-1"}, {"decision", "allow"}});
    add("user_message", {{"content", "Also update the docs."}});
    // computeCredits is a string here and a number in the interactive script, so clients meet both
    // forms.
    add("usage", {{"modelCredits", 1.5}, {"computeCredits", "0.5"}, {"totalCredits", 2}});
    add("error", {{"message", "A flaky test was retried."}, {"code", "RETRY"}});
    // The extra events go in before "pr" and "done", which keeps "done" last. With two of them the
    // texts are "Step 1 of 2." and "Step 2 of 2.", and "done" moves to seq 17.
    for (std::size_t i = 1; i <= extraEvents; ++i)
        add("assistant", {{"text", "Step " + std::to_string(i) + " of " + std::to_string(extraEvents) + "."}});
    add("pr", {{"prUrl", "https://github.com/demo/repo/pull/1"}, {"prNumber", 1}});
    add("done", {{"status", "succeeded"}});
    return events;
}

// Numbers the event one above the last, or 1 for the first. The returned reference holds only
// until the next append, which may move the vector's contents.
Json& appendEvent(CloudRunRecord& record, const char* type, Json payload) {
    const std::int64_t seq = record.events.empty() ? 1 : record.events.back()["seq"].get<std::int64_t>() + 1;
    // An event is as new as the change it belongs to, which touch() stamps on the run.
    record.events.push_back(event(seq, type, std::move(payload), revisionTime(record.revision)));
    return record.events.back();
}

// A later update time for each change, so clients can tell newer records from older ones.
void touch(CloudRunRecord& record) {
    record.run["updatedAt"] = revisionTime(record.revision);
    ++record.revision;
}

// The interactive script up to its approval.
void startInteractive(CloudRunRecord& record) {
    record.interactive = true;
    for (const char* status : {"queued", "provisioning", "running"})
        appendEvent(record, "status", {{"status", status}});
    appendEvent(record, "plan", {{"tasks", Json::array({{{"title", "Read the code"}, {"status", "completed"}},
                                                        {{"title", "Run the tests"}, {"status", "in_progress"}},
                                                        {{"title", "Update the docs"}}})}});
    appendEvent(record, "assistant", {{"text", "Looking at the **repository**."}});
    appendEvent(record, "tool_call", {{"id", "call-1"}, {"name", "bash"}, {"summary", "ls"}});
    appendEvent(record, "tool_result", {{"id", "call-1"}, {"isError", false}, {"content", "README.md\nsrc"}});
    appendEvent(record, "status", {{"status", "awaiting_approval"}});
    const Json approval{{"id", "appr-1"}, {"kind", "command"}, {"title", "Run the test suite"}, {"detail", "npm test"}};
    appendEvent(record, "approval_requested",
                {{"approvalId", "appr-1"}, {"kind", "command"}, {"title", "Run the test suite"}, {"detail", "npm test"}});
    record.run["status"] = "awaiting_approval";
    record.run["pendingApproval"] = approval;
    record.run["branch"] = "quorlai/task";
    touch(record);
}

void decideInteractive(CloudRunRecord& record, const std::string& decision) {
    // Only the first decision counts. A repeated one, or one that comes after the run was stopped,
    // adds no events.
    if (record.stage != 0)
        return;
    record.stage = 1;
    appendEvent(record, "approval_resolved", {{"approvalId", "appr-1"}, {"decision", decision}});
    appendEvent(record, "status", {{"status", "running"}});
    // Only an allowed command shows its call and result. Counting on from seq 9, allowing ends
    // this step at seq 15 and denying at 13.
    if (decision == "allow") {
        appendEvent(record, "tool_call", {{"id", "call-2"}, {"name", "bash"}, {"summary", "npm test"}});
        appendEvent(record, "tool_result", {{"id", "call-2"}, {"isError", false}, {"summary", "12 passed"},
                                            {"content", "12 passed, 0 failed"}});
    }
    appendEvent(record, "assistant", {{"text", "The tests pass. Tell me if anything else should change."}});
    // The usage figures are totals so far, not increments: this event says 2 and the one after the
    // follow-up says 3.5. The run's own credit fields are set to the same values below.
    appendEvent(record, "usage", {{"modelCredits", 1.5}, {"computeCredits", 0.5}, {"totalCredits", 2}});
    record.run["status"] = "running";
    record.run.erase("pendingApproval");
    record.run["modelCredits"] = 1.5;
    record.run["computeCredits"] = 0.5;
    record.run["totalCredits"] = 2;
    touch(record);
}

void followUpInteractive(CloudRunRecord& record) {
    // A message sent while the approval is still open, or after the run has ended, does not
    // advance the run.
    if (record.stage != 1)
        return;
    // Stage 2 is what followLive waits for before it lets the end event go out. Setting it and
    // adding the last events happen under one lock, so a stream cannot see the stage without the
    // events.
    record.stage = 2;
    appendEvent(record, "assistant", {{"text", "Updated the docs as asked."}});
    appendEvent(record, "usage", {{"modelCredits", 2.5}, {"computeCredits", 1}, {"totalCredits", 3.5}});
    appendEvent(record, "pr", {{"prUrl", "https://github.com/demo/repo/pull/7"}, {"prNumber", 7}});
    appendEvent(record, "done", {{"status", "succeeded"}});
    record.run["status"] = "succeeded";
    record.run["prUrl"] = "https://github.com/demo/repo/pull/7";
    record.run["prNumber"] = 7;
    record.run["modelCredits"] = 2.5;
    record.run["computeCredits"] = 1;
    record.run["totalCredits"] = 3.5;
    record.run["diffStat"] = {{"files", 1}, {"additions", 2}, {"deletions", 1}};
    touch(record);
}

class CloudApi {
public:
    explicit CloudApi(State& state) : m_state(state) {}

    static void install(const std::shared_ptr<CloudApi>& api, Router& r) {
        // Wraps a handler with what they all need: the state's lock, the signed-in user and that
        // account's CloudUser, which is created on its first request. The lock is held until the
        // handler returns, so handlers do not take it themselves and must not wait for anything.
        auto bind = [&api](Reply (CloudApi::*handler)(const Call&, CloudUser&)) {
            // The shared pointer is copied into each route, which keeps the object alive after
            // install returns.
            return [api, handler](const Call& call) {
                std::lock_guard lock(api->m_state.mutex);
                User* user = api->m_state.accounts.sessionUser(call.cookie(kSessionCookie));
                if (!user)
                    return Reply::notAuthenticated();
                return (*api.*handler)(call, api->m_users[user->id]);
            };
        };
        const std::string p = kPrefix;
        r.add("GET", p + "/runs", bind(&CloudApi::listRuns));
        r.add("POST", p + "/runs", bind(&CloudApi::createRun));
        r.add("GET", p + "/runs/:id", bind(&CloudApi::readRun));
        r.add("GET", p + "/runs/:id/events", bind(&CloudApi::events));
        r.add("POST", p + "/runs/:id/approvals/:approvalId", bind(&CloudApi::decide));
        r.add("POST", p + "/runs/:id/messages", bind(&CloudApi::message));
        r.add("POST", p + "/runs/:id/stop", bind(&CloudApi::stop));
        r.add("POST", p + "/runs/:id/pull-request", bind(&CloudApi::pullRequest));
        r.add("GET", p + "/runs/:id/diff", bind(&CloudApi::diff));
        r.add("GET", p + "/github/installations", bind(&CloudApi::installations));
        r.add("DELETE", p + "/github/installations/:id", bind(&CloudApi::deleteInstallation));
        r.add("GET", p + "/github/install-url", bind(&CloudApi::installUrl));
        r.add("GET", p + "/github/repos", bind(&CloudApi::repos));
    }

    static void installTestHooks(const std::shared_ptr<CloudApi>& api, Router& r) {
        r.add("POST", "/__test/cloud/stream-fault", [api](const Call& call) {
            std::lock_guard lock(api->m_state.mutex);
            api->m_fault.cut = call.body.value("cut", false);
            api->m_fault.silent = call.body.value("silent", false);
            api->m_fault.hold = call.body.value("hold", false);
            api->m_fault.cutAfter = call.body.value("cutAfter", -1L);
            api->m_fault.longLine = call.body.value("longLine", std::size_t(0));
            // A request that leaves out "times" affects one stream. Each request sets all the
            // fields, so nothing remains of an earlier fault.
            api->m_fault.times = call.body.value("times", 1);
            return Reply::json(200, Json{{"success", true}});
        });
        // Replaces the GitHub accounts of every account, and of accounts met later: what installing or
        // removing the GitHub App does on GitHub's side.
        r.add("POST", "/__test/cloud/github", [api](const Call& call) {
            std::lock_guard lock(api->m_state.mutex);
            std::vector<Json> list;
            for (const Json& item : call.body.value("installations", Json::array()))
                list.push_back(item);
            CloudUser::defaultInstallations() = list;
            for (auto& [userId, user] : api->m_users)
                user.installations = list;
            return Reply::json(200, Json{{"success", true}});
        });
        // "interactive": runs created from now on wait for their approval and for one follow-up, and
        // stream their events as they happen; "script" (the default) plays everything at once, with
        // "extraEvents" more assistant events before its end for a long run.
        r.add("POST", "/__test/cloud/script", [api](const Call& call) {
            std::lock_guard lock(api->m_state.mutex);
            // Any other mode, or none, goes back to the full script. Runs that already exist keep
            // the mode they were created with.
            api->m_interactive = call.text("mode") == "interactive";
            api->m_extraEvents = std::min<std::size_t>(call.body.value("extraEvents", std::size_t(0)), 100000);
            return Reply::json(200, Json{{"success", true}});
        });
        // Merges the body into a run's record (any account), e.g. to move its status along.
        r.add("POST", "/__test/cloud/runs/:id", [api](const Call& call) {
            std::lock_guard lock(api->m_state.mutex);
            // Run ids come from one counter for all accounts, so at most one account has the run.
            for (auto& [userId, user] : api->m_users) {
                const auto found = user.runs.find(call.pathParam("id"));
                if (found != user.runs.end()) {
                    // By the rules of JSON merge patch, a null in the body removes that key from
                    // the run. Neither updatedAt nor the revision moves unless the body itself
                    // sets the time.
                    found->second.run.merge_patch(call.body);
                    return data(found->second.run);
                }
            }
            return runNotFound();
        });
    }

private:
    static Reply data(const Json& value) { return Reply::json(200, Json{{"data", value}}); }
    static Reply runNotFound() { return Reply::error(404, "NOT_FOUND", "Run not found"); }

    // Looks only among the caller's own runs, so another account's run id gives the same 404 as
    // one that does not exist.
    CloudRunRecord* find(CloudUser& user, const Call& call) {
        const auto found = user.runs.find(call.pathParam("id"));
        return found == user.runs.end() ? nullptr : &found->second;
    }

    Reply listRuns(const Call& call, CloudUser& user) {
        const std::string status = call.param("status");
        std::size_t limit = 20;
        try {
            // Out-of-range limits are pulled in rather than refused: 0 becomes 1 and 500 becomes
            // 100. Text that is not a number makes stoul throw, which gives the 400 below.
            if (!call.param("limit").empty())
                limit = std::clamp<std::size_t>(std::stoul(call.param("limit")), 1, 100);
        } catch (const std::exception&) {
            return Reply::error(400, "BAD_REQUEST", "limit must be a number");
        }
        std::size_t start = 0;
        if (!call.param("cursor").empty()) {
            try {
                start = std::stoul(call.param("cursor"));
            } catch (const std::exception&) {
                return Reply::error(400, "BAD_REQUEST", "Unknown cursor");
            }
        }
        Json page = Json::array();
        std::size_t index = start;
        // The cursor is a position in order, and runs that the status filter skips move it too.
        // The loop therefore ends on the first run not yet looked at.
        for (; index < user.order.size() && page.size() < limit; ++index) {
            const Json& run = user.runs[user.order[index]].run;
            if (status.empty() || run.value("status", "") == status)
                page.push_back(run);
        }
        Json reply{{"data", page}};
        // With five runs, no filter and a limit of 2, the first page covers positions 0 and 1 and
        // gives the cursor "2". A null cursor means that the list has been read to its end, also
        // when the cursor sent was already beyond it.
        reply["nextCursor"] = index < user.order.size() ? Json(std::to_string(index)) : Json(nullptr);
        return Reply::json(200, reply);
    }

    Reply createRun(const Call& call, CloudUser& user) {
        const std::string repo = call.text("repoFullName");
        const std::string prompt = call.text("prompt");
        if (repo.empty() || prompt.empty())
            return Reply::error(400, "BAD_REQUEST", "repoFullName and prompt are required");
        // The counter is shared by all accounts, which keeps ids unique across them; the first run
        // is "run-1".
        const std::string id = "run-" + std::to_string(++m_nextId);
        Json run{{"id", id},
                 {"repoFullName", repo},
                 {"prompt", prompt},
                 {"model", call.text("model")},
                 {"permissionMode", call.body.value("permissionMode", "fullAuto")},
                 {"budgetCredits", call.body.value("budgetCredits", 0)},
                 {"status", "queued"},
                 {"modelCredits", 0},
                 {"computeCredits", 0},
                 {"createdAt", "2026-01-01T00:00:00Z"},
                 {"updatedAt", "2026-01-01T00:00:00Z"}};
        if (!call.text("baseBranch").empty())
            run["baseBranch"] = call.text("baseBranch");
        // New runs go to the front, because listRuns pages through order as it stands.
        user.order.insert(user.order.begin(), id);
        if (m_interactive) {
            CloudRunRecord& record = user.runs[id];
            record.run = run;
            startInteractive(record);
            // The reply is the run as it was created; its events tell the rest.
            return data(run);
        }
        // The whole script is stored at once, but the record stays "queued" until the first read
        // of its events calls finish.
        user.runs[id] = CloudRunRecord{run, script(m_extraEvents)};
        return data(run);
    }

    Reply readRun(const Call& call, CloudUser& user) {
        CloudRunRecord* record = find(user, call);
        return record ? data(record->run) : runNotFound();
    }

    // The service plays the whole script at once: the run shows its final state after its events are read.
    void finish(CloudRunRecord& record) {
        // A stopped run keeps its status and gets no pull request. The values are fixed, so
        // calling this again on each read of the events changes nothing more.
        if (record.run.value("status", "") != "stopped") {
            record.run["status"] = "succeeded";
            record.run["prUrl"] = "https://github.com/demo/repo/pull/1";
            record.run["prNumber"] = 1;
            record.run["modelCredits"] = 1.5;
            record.run["computeCredits"] = 0.5;
            record.run["diffStat"] = {{"files", 1}, {"additions", 2}, {"deletions", 1}};
        }
        record.run["updatedAt"] = "2026-01-01T00:01:00Z";
    }

    Reply events(const Call& call, CloudUser& user) {
        CloudRunRecord* record = find(user, call);
        if (!record)
            return runNotFound();
        std::int64_t after = 0;
        try {
            if (!call.param("after").empty())
                after = std::stoll(call.param("after"));
        } catch (const std::exception&) {
            return Reply::error(400, "BAD_REQUEST", "after must be a number");
        }
        // Only events above the client's last seq are sent: after=13 on the plain script leaves 14
        // and 15. Without the parameter after is 0, which takes in everything since numbering
        // starts at 1.
        std::vector<Json> newer;
        for (const Json& e : record->events)
            if (e["seq"].get<std::int64_t>() > after)
                newer.push_back(e);
        if (!record->interactive)
            finish(*record);
        const std::string accept = call.request.get_header_value("Accept");
        // A client that does not ask for an event stream gets one JSON page. nextAfter is the
        // value to send as "after" next time, and is null when there was nothing new.
        if (accept.find("text/event-stream") == std::string::npos) {
            Json reply{{"data", newer}};
            reply["nextAfter"] = newer.empty() ? Json(nullptr) : newer.back()["seq"];
            return Reply::json(200, reply);
        }
        Reply reply;
        reply.contentType = "text/event-stream";
        StreamFault fault;
        // The fault is copied before it is counted down, so the last affected stream still gets it
        // in full while the shared one is reset. With times set to 2, two streams misbehave and
        // the third is normal.
        if (m_fault.times > 0) {
            fault = m_fault;
            if (--m_fault.times == 0)
                m_fault = StreamFault{};
        }
        // In server-sent events a line that starts with a colon is a comment, which clients skip.
        reply.chunks.push_back(": stream\n\n");
        // The line is filled with the letter x, so it is not JSON either. It comes before any real
        // event.
        if (fault.longLine > 0)
            reply.chunks.push_back("data: " + std::string(fault.longLine, 'x') + "\n\n");
        if (fault.silent)
            return reply; // a comment, then the body ends without any event
        std::size_t sent = 0;
        for (const Json& e : newer) {
            // With cutAfter at 2, the first two events go out and the loop stops before the third.
            // At -1 they are all sent, and a cut stream then lacks only its end event.
            if ((fault.cut || fault.hold) && fault.cutAfter >= 0 && sent == std::size_t(fault.cutAfter))
                break;
            reply.chunks.push_back("data: " + e.dump() + "\n\n");
            ++sent;
        }
        // A hold is handled before a cut, so a fault with both set stays open.
        if (fault.hold) {
            holdOpen(reply);
            return reply;
        }
        if (record->interactive && !fault.cut) {
            // The live part goes on from the last event already queued, or from the client's own
            // position if there was none, so nothing is sent twice or left out.
            followLive(reply, record, newer.empty() ? after : newer.back()["seq"].get<std::int64_t>());
            return reply;
        }
        if (!fault.cut)
            reply.chunks.push_back("data: {\"type\":\"end\"}\n\n");
        return reply;
    }

    // After its chunks the reply writes nothing more while the client stays. A closed connection is not
    // always seen from here, so a held stream may last until the service stops.
    static void holdOpen(Reply& reply) {
        const std::size_t at = reply.chunks.size();
        // This chunk is there to be waited for: the hook below blocks when its turn comes and then
        // returns false, so its text is not sent.
        reply.chunks.push_back(": held\n");
        reply.beforeChunk = [at](std::size_t next, httplib::DataSink& sink) {
            if (next < at)
                return true;
            while (sink.is_writable())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        };
    }

    // An interactive run's stream stays open and sends each new event as it is added, then the end event
    // once the run is done or the client has gone.
    void followLive(Reply& reply, CloudRunRecord* record, std::int64_t sent) {
        const std::size_t at = reply.chunks.size();
        reply.chunks.push_back("data: {\"type\":\"end\"}\n\n");
        // The hook runs after the handler has returned and its lock is gone, so it needs the state
        // to lock again. The record pointer stays good because a std::map does not move its
        // entries and nothing in this class erases runs or accounts.
        State* state = &m_state;
        // The lambda is mutable so that sent keeps its new value from one round to the next.
        reply.beforeChunk = [at, record, state, sent](std::size_t next, httplib::DataSink& sink) mutable {
            if (next < at)
                return true;
            // Looks at the record about every 20 milliseconds. The lines are gathered under the
            // lock but written after it is released, so a slow client does not hold up other
            // requests.
            while (sink.is_writable()) {
                std::vector<std::string> lines;
                bool done = false;
                {
                    std::lock_guard lock(state->mutex);
                    for (const Json& e : record->events) {
                        if (e["seq"].get<std::int64_t>() > sent) {
                            lines.push_back("data: " + e.dump() + "\n\n");
                            sent = e["seq"].get<std::int64_t>();
                        }
                    }
                    // Read under the same lock as the events, so when it is true the run's closing
                    // events are already in lines and go out before the end event.
                    done = record->stage >= 2;
                }
                for (const std::string& line : lines) {
                    if (!sink.write(line.data(), line.size()))
                        return false;
                }
                if (done)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        };
    }

    Reply decide(const Call& call, CloudUser& user) {
        CloudRunRecord* record = find(user, call);
        if (!record)
            return runNotFound();
        const std::string decision = call.text("decision");
        if (decision != "allow" && decision != "deny")
            return Reply::error(400, "BAD_REQUEST", "decision must be allow or deny");
        if (record->interactive)
            decideInteractive(*record, decision);
        // The reply turns "allow" into "approved" and "deny" into "denied", and repeats the
        // approval id from the path. For a run from the plain script this reply is all that
        // happens.
        return data(Json{{"id", call.pathParam("approvalId")}, {"status", decision == "allow" ? "approved" : "denied"}});
    }

    Reply message(const Call& call, CloudUser& user) {
        CloudRunRecord* record = find(user, call);
        if (!record)
            return runNotFound();
        if (call.text("content").empty())
            return Reply::error(400, "BAD_REQUEST", "content is required");
        if (record->interactive) {
            // The message is recorded at any stage, even when followUpInteractive then does
            // nothing. It is added first so that it precedes the answer and shares its time stamp.
            appendEvent(*record, "user_message", {{"content", call.text("content")}});
            followUpInteractive(*record);
            return data(record->run);
        }
        // The message follows the last event of the script, so a client asking with "after" set to
        // that event's seq gets it alone.
        const std::int64_t seq = record->events.empty() ? 1 : record->events.back()["seq"].get<std::int64_t>() + 1;
        record->events.push_back(event(seq, "user_message", {{"content", call.text("content")}}));
        return data(record->run);
    }

    Reply stop(const Call& call, CloudUser& user) {
        CloudRunRecord* record = find(user, call);
        if (!record)
            return runNotFound();
        record->run["status"] = "stopped";
        record->run["updatedAt"] = "2026-01-01T00:02:00Z";
        // An interactive run that is still going also gets a closing event. Stage 2 ends its live
        // streams and makes later decisions and follow-ups do nothing, and touch then replaces the
        // fixed time set above with the run's next revision.
        if (record->interactive && record->stage < 2) {
            record->stage = 2;
            record->run.erase("pendingApproval");
            appendEvent(*record, "done", {{"status", "stopped"}});
            touch(*record);
        }
        return data(record->run);
    }

    Reply pullRequest(const Call& call, CloudUser& user) {
        CloudRunRecord* record = find(user, call);
        if (!record)
            return runNotFound();
        // The answer is fixed and the run's record is left as it was.
        return data(Json{{"prUrl", "https://github.com/demo/repo/pull/1"}, {"prNumber", 1}});
    }

    Reply diff(const Call& call, CloudUser& user) {
        if (!find(user, call))
            return runNotFound();
        // The counts belong to the patch: one line removed and two added. In its header, 2 old and
        // 3 new lines include the unchanged title, so a change to the patch means adjusting all of
        // these.
        return data(Json{{"files", Json::array({{{"path", "README.md"},
                                                  {"status", "modified"},
                                                  {"additions", 2},
                                                  {"deletions", 1},
                                                  {"patch", "@@ -1,2 +1,3 @@\n # Demo\n-old\n+new\n+more\n"}}})}});
    }

    Reply installations(const Call&, CloudUser& user) { return data(user.installations); }

    Reply deleteInstallation(const Call& call, CloudUser& user) {
        const std::string id = call.pathParam("id");
        const auto before = user.installations.size();
        // Removes the entry from this account's list only; the default list and other accounts
        // keep theirs. An unchanged size means that no entry had the id.
        std::erase_if(user.installations, [&](const Json& i) { return i.value("id", "") == id; });
        if (user.installations.size() == before)
            return Reply::error(404, "NOT_FOUND", "Installation not found");
        return Reply::json(200, Json::object());
    }

    Reply installUrl(const Call&, CloudUser&) {
        return data(Json{{"url", "https://github.com/apps/quorlai/installations/new"}});
    }

    Reply repos(const Call&, CloudUser& user) {
        Json list = Json::array();
        // The two repositories depend only on there being some installation, so they disappear
        // once the last one is deleted.
        if (!user.installations.empty()) {
            list.push_back({{"fullName", "demo/repo"}, {"defaultBranch", "main"}, {"private", false},
                            {"installationId", "9001"}});
            list.push_back({{"fullName", "demo/secret"}, {"defaultBranch", "trunk"}, {"private", true},
                            {"installationId", "9001"}});
        }
        return data(list);
    }

    State& m_state;
    // Keyed by account id. Like the members below, it is guarded by the state's lock, not by one
    // of its own.
    std::map<std::int64_t, CloudUser> m_users;
    std::int64_t m_nextId = 0;
    StreamFault m_fault;
    bool m_interactive = false;
    std::size_t m_extraEvents = 0;
};

} // namespace

void addCloudRoutes(Router& api, Router& testRoutes, State& state, bool testHooks) {
    // Both sets of routes share this one object, since the test routes set the mode and faults
    // that the ordinary handlers read. The routes keep it alive after this function returns.
    auto cloud = std::make_shared<CloudApi>(state);
    CloudApi::install(cloud, api);
    if (testHooks)
        CloudApi::installTestHooks(cloud, testRoutes);
}

} // namespace devserver
