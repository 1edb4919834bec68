/*
 * Serves feedback, feature requests, personal access tokens and device approvals for signed-in
 * users, keeping its tokens and codes in memory. Each API route runs its handler first and then
 * passes the finished reply through held(), which can delay it for a test. Handlers look up the
 * session under State's mutex and touch tokens and pending device codes under that same lock.
 * Holds have their own mutex, taken after the handler has let go of the state lock, so a delayed
 * reply does not keep other requests from the accounts.
 */
#include "AccountSupportApi.h"

#include "AuthApi.h"
#include "Secrets.h"
#include "Text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <vector>

namespace devserver {
namespace {

// These limits are compared with characterCount, and their numbers are repeated in the error texts
// below, so both must change together.
constexpr std::size_t kMaxSubjectLength = 200;
constexpr std::size_t kMaxMessageLength = 2000;
constexpr std::size_t kMaxDescriptionLength = 1000;
constexpr std::size_t kMaxTokenNameLength = 80;
// Bounds the wait, so a test that forgets the release gets a late reply and not a stuck request.
constexpr auto kHoldLimit = std::chrono::seconds(10);

// Formats UTC with milliseconds: 1500 ms after the epoch gives 1970-01-01T00:00:01.500Z.
std::string isoTime(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    // The reentrant form writes into parts, so concurrent requests do not share gmtime's static
    // buffer.
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// What a user may see again about a token. The full secret is not a field, so json() cannot give
// it out.
struct Token {
    std::string id;
    std::string name;
    std::string prefix;
    // Empty for a token that never expires, which json() sends as null.
    std::optional<std::string> expiresAt;
    std::string createdAt;

    Json json() const {
        return Json{{"id", id},
                    {"name", name},
                    {"prefix", prefix},
                    {"lastUsedAt", nullptr},
                    {"expiresAt", expiresAt ? Json(*expiresAt) : Json(nullptr)},
                    {"createdAt", createdAt}};
    }
};

// Keeps a reference to State, so State must outlive the routes that share this object.
class AccountSupport {
public:
    explicit AccountSupport(State& state) : m_state(state) {}

    static void install(const std::shared_ptr<AccountSupport>& self, Router& r) {
        // Makes a route from a member handler. The inner lambda copies self, because the reference
        // captured here is gone once setup returns. The handler call is an argument of held(), so
        // the reply is complete before any waiting starts.
        auto bind = [&self](Reply (AccountSupport::*handler)(const Call&)) {
            return [self, handler](const Call& call) { return self->held(call, (*self.*handler)(call)); };
        };
        r.add("POST", "/api/feedback", bind(&AccountSupport::feedback));
        r.add("POST", "/api/feature-requests", bind(&AccountSupport::featureRequest));
        r.add("GET", "/api/auth/tokens", bind(&AccountSupport::listTokens));
        r.add("POST", "/api/auth/tokens", bind(&AccountSupport::createToken));
        r.add("DELETE", "/api/auth/tokens/:id", bind(&AccountSupport::revokeToken));
        r.add("POST", "/api/auth/device/approve", bind(&AccountSupport::approve));
    }

    static void installTestHooks(const std::shared_ptr<AccountSupport>& self, Router& r) {
        r.add("POST", "/__test/device-code", [self](const Call& call) { return self->addDeviceCode(call); });
        // Arms a hold for one later reply. Several may be armed, and a single matching call uses
        // one up.
        r.add("POST", "/__test/account-support/hold", [self](const Call& call) {
            std::lock_guard lock(self->m_holdMutex);
            self->m_holds.push_back(std::make_shared<Hold>(Hold{call.text("method"), call.text("path")}));
            return Reply::json(200, Json{{"success", true}});
        });
        // Frees the replies waiting now; holds that no call has matched yet stay armed.
        r.add("POST", "/__test/account-support/release", [self](const Call&) {
            {
                std::lock_guard lock(self->m_holdMutex);
                for (const auto& hold : self->m_held)
                    hold->released = true;
                self->m_held.clear();
            }
            // Wakes all waiters; each checks its own flag, so one that was not released goes back
            // to waiting.
            self->m_holdChanged.notify_all();
            return Reply::json(200, Json{{"success", true}});
        });
        // How many replies are held now, so a test knows its request has arrived.
        r.add("GET", "/__test/account-support/held", [self](const Call&) {
            std::lock_guard lock(self->m_holdMutex);
            return Reply::json(200, Json{{"held", self->m_held.size()}});
        });
    }

private:
    // Shared by the lists and the waiting request, so the flag can still be read after a release
    // has cleared m_held.
    struct Hold {
        // Empty matches any method; the path must match exactly.
        std::string method;
        std::string path;
        bool released = false;
    };

    Reply addDeviceCode(const Call& call) {
        const std::string code = call.text("userCode");
        if (!std::regex_match(code, std::regex("^[A-Z0-9]{4}-[A-Z0-9]{4}$")))
            return Reply::error(400, "BAD_REQUEST", "Need a \"userCode\" like ABCD-EFGH");
        std::lock_guard lock(m_state.mutex);
        // Registering the same code again replaces its client name.
        m_pendingDevices[code] = call.text("clientName");
        return Reply::json(200, Json{{"success", true}});
    }

    // Waits for a release when a hold matches this call; the reply was already computed.
    Reply held(const Call& call, Reply reply) {
        std::unique_lock lock(m_holdMutex);
        // The hold armed first wins when several match.
        auto it = std::find_if(m_holds.begin(), m_holds.end(), [&](const std::shared_ptr<Hold>& hold) {
            return hold->path == call.path() && (hold->method.empty() || hold->method == call.method());
        });
        if (it == m_holds.end())
            return reply;
        std::shared_ptr<Hold> hold = *it;
        // Moving the hold from armed to waiting under one lock lets the next identical call pass
        // and makes the held count include this reply.
        m_holds.erase(it);
        m_held.push_back(hold);
        // Waiting gives up m_holdMutex, so the release route and other replies can go on. The
        // predicate keeps a spurious wake-up from ending the hold early.
        m_holdChanged.wait_for(lock, kHoldLimit, [&] { return hold->released; });
        // After a timeout the hold is still listed and must be taken out; after a release the list
        // was already cleared and this does nothing.
        std::erase(m_held, hold);
        return reply;
    }

    // Call with m_state.mutex held and do not use the pointer after unlocking, since another
    // request may remove the account. Null means not signed in.
    User* signedIn(const Call& call) { return m_state.accounts.sessionUser(call.cookie(kSessionCookie)); }

    // The input is checked before the session, so malformed feedback gets a 400 even when signed
    // out. The first failing field decides the error code.
    Reply feedback(const Call& call) {
        static const std::set<std::string> kTypes{"other", "bug", "suggestion", "improvement", "compliment"};
        const std::string subject = trimmed(call.text("subject"));
        const std::string message = trimmed(call.text("message"));
        if (!kTypes.contains(call.text("type")))
            return Reply::error(400, "INVALID_TYPE", "Choose a feedback type");
        if (subject.empty() || characterCount(subject) > kMaxSubjectLength)
            return Reply::error(400, "INVALID_SUBJECT", "Subject must be 1 to 200 characters");
        if (message.empty() || characterCount(message) > kMaxMessageLength)
            return Reply::error(400, "INVALID_MESSAGE", "Feedback must be 1 to 2000 characters");
        // The rating may be left out, but once present it must be a whole number: 4 passes, while
        // 4.5, "4" and null are refused.
        if (const auto rating = call.body.find("rating"); rating != call.body.end()) {
            if (!rating->is_number_integer() || rating->get<int>() < 1 || rating->get<int>() > 5)
                return Reply::error(400, "INVALID_RATING", "Rating must be 1 to 5");
        }
        std::lock_guard lock(m_state.mutex);
        if (!signedIn(call))
            return Reply::notAuthenticated();
        return Reply::json(201, Json{{"success", true}, {"message", "Thank you for your feedback"}});
    }

    Reply featureRequest(const Call& call) {
        const std::string description = trimmed(call.text("description"));
        // Measured after trimming, so a description of spaces counts as empty.
        if (description.empty() || characterCount(description) > kMaxDescriptionLength)
            return Reply::error(400, "INVALID_DESCRIPTION", "Feature request must be 1 to 1000 characters");
        std::lock_guard lock(m_state.mutex);
        if (!signedIn(call))
            return Reply::notAuthenticated();
        return Reply::json(201, Json{{"success", true}, {"message", "Thank you for your request"}});
    }

    Reply listTokens(const Call& call) {
        std::lock_guard lock(m_state.mutex);
        const User* user = signedIn(call);
        if (!user)
            return Reply::notAuthenticated();
        Json list = Json::array();
        // Newest first.
        const auto& tokens = m_tokens[user->id];
        // issue() appends, so walking backwards gives the newest token first.
        for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
            list.push_back(it->json());
        return Reply::json(200, Json{{"data", std::move(list)}});
    }

    // Call with m_state.mutex held. The full secret leaves through the out parameter, because the
    // stored token keeps just its first 10 characters: "qrl_" and 6 random ones.
    Token issue(std::int64_t userId, const std::string& name, std::optional<int> days, std::string& secret) {
        const auto now = std::chrono::system_clock::now();
        secret = "qrl_" + randomToken(24);
        Token token{"tok_" + randomToken(8), name, secret.substr(0, 10), std::nullopt, isoTime(now)};
        // Counted from the same instant as createdAt, so 30 days is exactly 720 hours later.
        if (days)
            token.expiresAt = isoTime(now + std::chrono::hours(24) * *days);
        m_tokens[userId].push_back(token);
        return token;
    }

    Reply createToken(const Call& call) {
        const std::string name = trimmed(call.text("name"));
        if (name.empty() || characterCount(name) > kMaxTokenNameLength)
            return Reply::error(400, "INVALID_NAME", "Give the token a name of 1 to 80 characters.");
        std::optional<int> days;
        // The key is required: a token without an end must be asked for with an explicit null,
        // which leaves days empty.
        const auto expires = call.body.find("expiresInDays");
        if (expires == call.body.end())
            return Reply::error(400, "INVALID_EXPIRY", "Choose when the token expires");
        if (!expires->is_null()) {
            if (!expires->is_number_integer() || (*expires != 30 && *expires != 90 && *expires != 365))
                return Reply::error(400, "INVALID_EXPIRY",
                                    "A token lasts 30, 90 or 365 days, or never expires");
            days = expires->get<int>();
        }
        std::lock_guard lock(m_state.mutex);
        const User* user = signedIn(call);
        if (!user)
            return Reply::notAuthenticated();
        std::string secret;
        Json data = issue(user->id, name, days, secret).json();
        // Added to this reply alone; later listings show the prefix.
        data["token"] = secret;
        return Reply::json(201, Json{{"data", std::move(data)}});
    }

    Reply revokeToken(const Call& call) {
        const std::string id = call.pathParam("id");
        std::lock_guard lock(m_state.mutex);
        const User* user = signedIn(call);
        if (!user)
            return Reply::notAuthenticated();
        // Searches the caller's own tokens, so an id belonging to another account gets the same
        // 404 as an unknown one.
        auto& tokens = m_tokens[user->id];
        if (std::erase_if(tokens, [&](const Token& token) { return token.id == id; }) == 0)
            return Reply::error(404, "NOT_FOUND", "Token not found");
        return Reply::json(200, Json{{"success", true}});
    }

    // The session is checked before the code, so a signed-out call leaves the code pending.
    Reply approve(const Call& call) {
        const std::string code = call.text("userCode");
        std::lock_guard lock(m_state.mutex);
        const User* user = signedIn(call);
        if (!user)
            return Reply::notAuthenticated();
        const auto pending = m_pendingDevices.find(code);
        if (pending == m_pendingDevices.end())
            return Reply::error(400, "INVALID_CODE", "That code is not valid or has expired.");
        // Copied before the erase below, which destroys the string in the map. An empty name gets
        // the default.
        const std::string clientName = pending->second.empty() ? "VaverUror CLI" : pending->second;
        // A code works once; approving it again gives INVALID_CODE.
        m_pendingDevices.erase(pending);
        std::string secret;
        issue(user->id, clientName, 90, secret); // handed to the waiting client, never shown here
        return Reply::json(200, Json{{"data", {{"clientName", clientName}}}});
    }

    State& m_state;
    // Tokens by user id, oldest first. Guarded by m_state.mutex, as is m_pendingDevices.
    std::map<std::int64_t, std::vector<Token>> m_tokens;
    // Client name by the code that client is showing.
    std::map<std::string, std::string> m_pendingDevices;
    std::mutex m_holdMutex;
    std::condition_variable m_holdChanged;
    // Armed holds that no call has matched yet; guarded by m_holdMutex, like m_held.
    std::vector<std::shared_ptr<Hold>> m_holds;
    // Holds whose replies are waiting now.
    std::vector<std::shared_ptr<Hold>> m_held;
};

} // namespace

// Without test hooks nothing can arm a hold, so held() returns replies at once.
void addAccountSupportRoutes(Router& api, Router& testRoutes, State& state, bool testHooks) {
    // The routes share it and keep it alive.
    const auto support = std::make_shared<AccountSupport>(state);
    AccountSupport::install(support, api);
    if (testHooks)
        AccountSupport::installTestHooks(support, testRoutes);
}

} // namespace devserver
