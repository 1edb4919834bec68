/*
 * Lets tests steer and inspect the running service through routes under /__test/. Some hooks act
 * on later requests: the server calls record(), takeCanned() and takeDelay() as ordinary requests
 * arrive, and these work on queues that the routes fill or read. Others change the shared State
 * directly, to start sessions, read mailed codes or script chat replies. The queues are guarded by
 * m_mutex and the State by its own mutex; no method here takes both.
 */
#include "TestHooks.h"

#include "AuthApi.h"
#include "Secrets.h"
#include "Text.h"

#include <cctype>

namespace devserver {

namespace {

Reply done() {
    return Reply::json(200, Json{{"success", true}});
}

// httplib adds these four entries to the request's headers itself. The client did not send them,
// so they are kept out of the record.
bool isServerPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

} // namespace

void TestHooks::install(Router& r) {
    r.add("POST", "/__test/rotate-csrf", [this](const Call&) {
        m_csrf.forgetAll();
        return done();
    });
    r.add("POST", "/__test/respond-next", [this](const Call& call) { return respondNext(call); });
    // Holds back the next matching reply, computed on arrival, so that a later request can overtake it.
    r.add("POST", "/__test/delay-next", [this](const Call& call) { return delayNext(call); });
    r.add("GET", "/__test/requests", [this](const Call&) { return requests(); });
    r.add("POST", "/__test/requests/clear", [this](const Call&) {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
        return done();
    });
    r.add("POST", "/__test/google-token", [this](const Call& call) { return googleToken(call); });
    // The code last mailed to ?email= for ?purpose=verification|reset.
    r.add("GET", "/__test/last-code", [this](const Call& call) { return lastCode(call); });
    r.add("POST", "/__test/chat-stream", [this](const Call& call) { return chatStream(call); });
    r.add("POST", "/__test/chat-stream/release", [this](const Call&) {
        // The pointer is copied under the lock and released outside it, so a stream that wakes up
        // does not find the mutex still held here. The copy also keeps the hold alive if new
        // stream settings replace it meanwhile. Without a hold the call does nothing and still
        // succeeds.
        std::shared_ptr<StreamHold> hold;
        {
            std::lock_guard lock(m_state.mutex);
            hold = m_state.chat.stream.hold;
        }
        if (hold)
            hold->release();
        return done();
    });
    r.add("POST", "/__test/chat-reply", [this](const Call& call) { return chatReply(call); });
    // Sends the request on to "to"; a POST is sent on with 307 so that it stays a POST.
    const auto redirect = [](const Call& call) {
        const std::string to = call.param("to");
        if (to.empty())
            return Reply::error(400, "BAD_REQUEST", "Missing \"to\"");
        Reply reply;
        reply.status = call.method() == "POST" ? 307 : 302;
        reply.headers.emplace_back("Location", to);
        return reply;
    };
    r.add("GET", "/__test/redirect", redirect);
    r.add("POST", "/__test/redirect", redirect);
}

// Builds the whole entry before taking m_mutex, so parallel requests wait only for the push.
void TestHooks::record(const httplib::Request& request) {
    Json headers = Json::object();
    for (const auto& [name, value] : request.headers) {
        if (isServerPseudoHeader(name))
            continue;
        // Lower-case names: header names are case-insensitive, and tests look them up by one spelling.
        Json& slot = headers[asciiLower(name)];
        // A new slot is null and takes the value as it is; a repeated header is joined to it.
        // "X-A: 1" and "x-a: 2" become "x-a": "1, 2".
        slot = slot.is_string() ? Json(slot.get<std::string>() + ", " + value) : Json(value);
    }
    // Only the names are listed here; the values remain in the recorded "cookie" header.
    Json cookies = Json::array();
    for (const auto& [name, value] : parseCookies(request))
        cookies.push_back(name);
    const std::size_t mark = request.target.find('?');
    // A multipart body is parsed by httplib: its parts are kept instead (file contents by size).
    Json form = Json::array();
    for (const auto& [name, part] : request.files) {
        Json entry{{"name", part.name}, {"contentType", part.content_type}};
        if (part.filename.empty())
            entry["value"] = part.content;
        else
            entry.update({{"filename", part.filename}, {"size", part.content.size()}});
        form.push_back(std::move(entry));
    }
    Json entry{{"method", request.method},
               {"path", request.path},
               {"query", mark == std::string::npos ? std::string() : request.target.substr(mark + 1)},
               {"headers", std::move(headers)},
               {"cookies", std::move(cookies)},
               {"body", request.body},
               {"form", std::move(form)}};
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(entry));
    // Drops the oldest entries: with 200 kept, the 201st request pushes out the first.
    while (m_requests.size() > kKeptRequests)
        m_requests.pop_front();
}

// Searches in queue order, so several replies for one path are used in the order they were queued.
// The path must match exactly, without the query; an empty method matches every method.
std::optional<Reply> TestHooks::takeCanned(const std::string& method, const std::string& path) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_canned.begin(); it != m_canned.end(); ++it) {
        if (it->path == path && (it->method.empty() || it->method == method)) {
            // Moved out before erase(), which destroys the queued element.
            Reply reply = std::move(it->reply);
            m_canned.erase(it);
            return reply;
        }
    }
    return std::nullopt;
}

Reply TestHooks::respondNext(const Call& call) {
    const Json& body = call.body;
    const auto status = body.find("status");
    // The type is tested before get<int>() is called, so a status such as "404" in quotes gets
    // this 400 and not an exception.
    if (call.text("path").empty() || status == body.end() || !status->is_number_integer() ||
        status->get<int>() < 100 || status->get<int>() > 599)
        return Reply::error(400, "BAD_REQUEST", "Need \"path\" and an HTTP \"status\"");
    Canned canned{call.text("method"), call.text("path"), {}};
    // takeCanned() compares methods exactly, and requests carry them in capitals, so "post" must
    // be stored as "POST".
    for (char& c : canned.method)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    canned.reply.status = status->get<int>();
    canned.reply.body = call.text("body");
    canned.reply.contentType = call.text("contentType");
    // Only a reply with a body gets the default type; an empty one stays without.
    if (canned.reply.contentType.empty() && !canned.reply.body.empty())
        canned.reply.contentType = "application/json";
    std::lock_guard lock(m_mutex);
    m_canned.push_back(std::move(canned));
    return done();
}

Reply TestHooks::delayNext(const Call& call) {
    const auto delay = call.body.find("delayMs");
    // Only a non-negative JSON integer passes: -5 and 1.5 are refused, while 0 is accepted.
    if (call.text("path").empty() || delay == call.body.end() || !delay->is_number_unsigned() ||
        delay->get<int>() > 10000)
        return Reply::error(400, "BAD_REQUEST", "Need \"path\" and \"delayMs\" up to 10000");
    Delay entry{call.text("method"), call.text("path"), call.text("targetContains"), delay->get<int>()};
    for (char& c : entry.method)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    std::lock_guard lock(m_mutex);
    m_delays.push_back(std::move(entry));
    return done();
}

// The first matching entry is removed under the lock and its time returned; the caller does the
// sleeping, so the queue stays free meanwhile.
int TestHooks::takeDelay(const httplib::Request& request) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_delays.begin(); it != m_delays.end(); ++it) {
        // The target includes the query, so "page=2" can pick one of several requests to the same
        // path. An empty targetContains is found in every target and so does not narrow the match.
        if (it->path == request.path && (it->method.empty() || it->method == request.method) &&
            request.target.find(it->targetContains) != std::string::npos) {
            const int delayMs = it->delayMs;
            m_delays.erase(it);
            return delayMs;
        }
    }
    return 0;
}

// Copies the entries, oldest first. Reading does not empty the list; the clear route does that.
Reply TestHooks::requests() {
    std::lock_guard lock(m_mutex);
    Json list = Json::array();
    for (const Json& entry : m_requests)
        list.push_back(entry);
    return Reply::json(200, list);
}

Reply TestHooks::googleToken(const Call& call) {
    const std::string email = trimmed(call.text("email"));
    if (!isPlausibleEmail(email))
        return Reply::error(400, "INVALID_EMAIL", "Please enter a valid email address");
    // Finding the account and starting its session happen under one lock, so no other handler gets
    // in between.
    std::lock_guard lock(m_state.mutex);
    return Reply::json(200, Json{{"token", m_state.accounts.startSession(googleAccount(m_state, email))}});
}

Reply TestHooks::lastCode(const Call& call) {
    const std::string purpose = call.param("purpose");
    if (purpose != "verification" && purpose != "reset")
        return Reply::error(400, "BAD_REQUEST", "\"purpose\" is verification or reset");
    std::lock_guard lock(m_state.mutex);
    User* user = m_state.accounts.findByEmail(trimmed(call.param("email")));
    // This points into the stored user, so the lock must be held until the digits have been read.
    // A null pointer means no such account and an empty optional means no code; both give the same
    // 404.
    const std::optional<OneTimeCode>* code =
        user ? (purpose == "verification" ? &user->verificationCode : &user->resetCode) : nullptr;
    if (!code || !*code)
        return Reply::error(404, "NO_CODE", "No code was sent to that address");
    return Reply::json(200, Json{{"code", (*code)->digits}});
}

} // namespace devserver

namespace devserver {

// Builds fresh settings and replaces the old ones as a whole, so a field left out returns to its
// StreamSettings default and not to its previous value. An unknown framing is refused, while a
// number of the wrong type is ignored.
Reply TestHooks::chatStream(const Call& call) {
    StreamSettings settings;
    settings.framing = call.text("framing").empty() ? "data" : call.text("framing");
    if (settings.framing != "data" && settings.framing != "json" && settings.framing != "message")
        return Reply::error(400, "BAD_REQUEST", "\"framing\" is data, json or message");
    if (const auto bytes = call.body.find("chunkBytes");
        bytes != call.body.end() && bytes->is_number_unsigned())
        settings.chunkBytes = bytes->get<std::size_t>();
    // Longer pauses are cut to one second: 5000 becomes 1000.
    if (const auto delay = call.body.find("delayMs"); delay != call.body.end() && delay->is_number_unsigned())
        settings.delayMs = std::min(delay->get<int>(), 1000);
    if (const auto hold = call.body.find("holdAfter"); hold != call.body.end() && hold->is_number_unsigned()) {
        settings.holdAfter = hold->get<std::size_t>();
        // Each call with holdAfter makes a new hold, which the release route later finds through
        // the shared settings.
        settings.hold = std::make_shared<StreamHold>();
    }
    std::lock_guard lock(m_state.mutex);
    m_state.chat.stream = settings;
    return done();
}

// Adds one scripted reply to the end of the queue. Tokens that are not strings are skipped, an
// empty finishReason leaves the default in place, and "error" is kept as whatever JSON was given.
Reply TestHooks::chatReply(const Call& call) {
    ScriptedReply reply;
    if (const auto tokens = call.body.find("tokens"); tokens != call.body.end() && tokens->is_array())
        for (const Json& token : *tokens)
            if (token.is_string())
                reply.tokens.push_back(token.get<std::string>());
    if (!call.text("finishReason").empty())
        reply.finishReason = call.text("finishReason");
    if (const auto error = call.body.find("error"); error != call.body.end())
        reply.error = *error;
    std::lock_guard lock(m_state.mutex);
    m_state.chat.scripted.push_back(std::move(reply));
    return done();
}

} // namespace devserver
