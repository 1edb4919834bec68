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
    r.add("GET", "/__test/requests", [this](const Call&) { return requests(); });
    r.add("POST", "/__test/requests/clear", [this](const Call&) {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
        return done();
    });
    r.add("POST", "/__test/google-token", [this](const Call& call) { return googleToken(call); });
    r.add("GET", "/__test/redirect", [](const Call& call) {
        const std::string to = call.param("to");
        if (to.empty())
            return Reply::error(400, "BAD_REQUEST", "Missing \"to\"");
        Reply reply;
        reply.status = 302;
        reply.headers.emplace_back("Location", to);
        return reply;
    });
}

void TestHooks::record(const httplib::Request& request) {
    Json headers = Json::object();
    for (const auto& [name, value] : request.headers) {
        if (isServerPseudoHeader(name))
            continue;
        // Lower-case names: header names are case-insensitive, and tests look them up by one spelling.
        Json& slot = headers[asciiLower(name)];
        slot = slot.is_string() ? Json(slot.get<std::string>() + ", " + value) : Json(value);
    }
    Json cookies = Json::array();
    for (const auto& [name, value] : parseCookies(request))
        cookies.push_back(name);
    const std::size_t mark = request.target.find('?');
    Json entry{{"method", request.method},
               {"path", request.path},
               {"query", mark == std::string::npos ? std::string() : request.target.substr(mark + 1)},
               {"headers", std::move(headers)},
               {"cookies", std::move(cookies)},
               {"body", request.body}};
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(entry));
    while (m_requests.size() > kKeptRequests)
        m_requests.pop_front();
}

std::optional<Reply> TestHooks::takeCanned(const std::string& method, const std::string& path) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_canned.begin(); it != m_canned.end(); ++it) {
        if (it->path == path && (it->method.empty() || it->method == method)) {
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
    if (call.text("path").empty() || status == body.end() || !status->is_number_integer() ||
        status->get<int>() < 100 || status->get<int>() > 599)
        return Reply::error(400, "BAD_REQUEST", "Need \"path\" and an HTTP \"status\"");
    Canned canned{call.text("method"), call.text("path"), {}};
    for (char& c : canned.method)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    canned.reply.status = status->get<int>();
    canned.reply.body = call.text("body");
    canned.reply.contentType = call.text("contentType");
    if (canned.reply.contentType.empty() && !canned.reply.body.empty())
        canned.reply.contentType = "application/json";
    std::lock_guard lock(m_mutex);
    m_canned.push_back(std::move(canned));
    return done();
}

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
    std::lock_guard lock(m_state.mutex);
    User* user = m_state.accounts.findByEmail(email);
    if (!user) {
        const std::string local = email.substr(0, email.find('@'));
        // Google accounts have no password here; a random one keeps the password sign-in closed.
        user = &m_state.accounts.create({email, randomToken(), local, local, "", true});
    }
    user->verified = true;
    return Reply::json(200, Json{{"token", m_state.accounts.startSession(*user)}});
}

} // namespace devserver
