/*
 * Handles accounts and sessions over HTTP: sign-up with a code, sign-in, password reset, profile
 * changes, deletion and a local stand-alone Google consent flow. A password account comes from
 * signup, is verified by a code and only then can log in; the Google flow goes from googleStart
 * through the consent page to googleApprove, which starts the session. Each handler takes the
 * state's lock itself before it touches an account, and keeps it as long as it uses the User
 * pointer. Pending consents have a separate lock, and the two are not held together.
 */
#include "AuthApi.h"

#include "AccountPlan.h"
#include "Secrets.h"
#include "Text.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace devserver {

namespace {

constexpr std::size_t kMinPasswordLength = 8;
constexpr std::size_t kMaxNameLength = 50;

// One answer for both an unknown address and a wrong or expired code, so the reply does not tell
// which of them it was.
Reply invalidCode() {
    return Reply::json(400, Json{{"success", false}, {"message", "Invalid or expired code"}});
}

// The text repeats the value of kMinPasswordLength, so the two have to change together.
Reply weakPassword() {
    return Reply::error(400, "WEAK_PASSWORD", "Password must be at least 8 characters");
}

// Takes the finished reply by value and adds the session cookie to it. The token comes from
// startSession, so the caller still holds the state's lock when it builds this.
Reply withSession(Reply reply, const std::string& token) {
    reply.setCookies.push_back(cookieHeader(kSessionCookie, token, kSessionMaxAge));
    return reply;
}

// Replaces the five characters that matter in HTML text and in quoted attribute values. Each input
// character is looked at once, so an ampersand written by a replacement is not escaped a second
// time. Going byte by byte is fine for UTF-8, whose multi-byte sequences contain no ASCII bytes.
std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The cookie has to carry the same name as the one set by withSession, or the browser would keep
// the old one; a maximum age of 0 makes it expire at once.
Reply withoutSession(Reply reply) {
    reply.setCookies.push_back(cookieHeader(kSessionCookie, "", 0));
    return reply;
}

class AuthApi {
public:
    explicit AuthApi(State& state) : m_state(state) {}

    static void install(const std::shared_ptr<AuthApi>& api, Router& r) {
        // The outer lambda borrows api only while the routes are being added. Each handler it
        // returns copies the shared pointer, so the object lives as long as the routes do.
        auto bind = [&api](Reply (AuthApi::*handler)(const Call&)) {
            return [api, handler](const Call& call) { return (*api.*handler)(call); };
        };
        r.add("POST", "/api/auth/signup", bind(&AuthApi::signup));
        r.add("POST", "/api/auth/verify-otp", bind(&AuthApi::verifyOtp));
        r.add("POST", "/api/auth/resend-otp", bind(&AuthApi::resendOtp));
        r.add("POST", "/api/auth/login", bind(&AuthApi::login));
        r.add("POST", "/api/auth/forgot-password", bind(&AuthApi::forgotPassword));
        r.add("POST", "/api/auth/verify-reset-otp", bind(&AuthApi::verifyResetOtp));
        r.add("POST", "/api/auth/reset-password", bind(&AuthApi::resetPassword));
        r.add("POST", "/api/auth/logout", bind(&AuthApi::logout));
        r.add("GET", "/api/auth/me", bind(&AuthApi::me));
        r.add("PATCH", "/api/auth/me", bind(&AuthApi::updateProfile));
        r.add("DELETE", "/api/auth/me", bind(&AuthApi::deleteAccount));
        r.add("GET", "/api/auth/me/deletion-preview", bind(&AuthApi::deletionPreview));
        r.add("GET", "/api/auth/google", bind(&AuthApi::googleStart));
        r.add("GET", "/oauth/google/consent", bind(&AuthApi::googleConsent));
        r.add("GET", "/oauth/google/approve", bind(&AuthApi::googleApprove));
    }

private:
    // Null when the request's cookie belongs to no session. The caller must hold the state's lock,
    // and keep it for as long as it uses the pointer.
    User* signedIn(const Call& call) { return m_state.accounts.sessionUser(call.cookie(kSessionCookie)); }

    // Issues a new code and writes it to the log, which is where a developer reads it; no mail is
    // sent from here. The caller holds the state's lock.
    void printCode(User& user, CodePurpose purpose) {
        const std::string code = m_state.accounts.issueCode(user, purpose);
        const char* kind = purpose == CodePurpose::Verification ? "verification" : "password reset";
        m_state.log(std::string("devserver: ") + kind + " code for " + user.email + ": " + code);
    }

    Reply signup(const Call& call) {
        const std::string email = trimmed(call.text("email"));
        const std::string password = call.text("password");
        if (!isPlausibleEmail(email))
            return Reply::error(400, "INVALID_EMAIL", "Please enter a valid email address");
        if (codePointCount(password) < kMinPasswordLength)
            return weakPassword();
        // The lookup and the creation share one lock, so two sign-ups with the same address at the
        // same time cannot both pass the check.
        std::lock_guard lock(m_state.mutex);
        if (m_state.accounts.findByEmail(email))
            return Reply::error(409, "EMAIL_EXISTS", "An account with this email already exists");
        NewUser fields{email, password, call.text("name"), call.text("firstName"), call.text("lastName"),
                       false};
        // A client may send a full name or just its parts; the joined parts fill in only when the
        // full name is empty.
        if (fields.name.empty())
            fields.name = joinNames(fields.firstName, fields.lastName);
        User& user = m_state.accounts.create(fields);
        printCode(user, CodePurpose::Verification);
        // No session cookie is set yet: the client gets one from verifyOtp, or from login once the
        // address is verified.
        return Reply::json(201, Json{{"message", "Verification code sent"}, {"user", userJson(user)}});
    }

    Reply verifyOtp(const Call& call) {
        std::lock_guard lock(m_state.mutex);
        User* user = m_state.accounts.findByEmail(trimmed(call.text("email")));
        if (!user ||
            !m_state.accounts.checkCode(*user, CodePurpose::Verification, call.text("otpCode"), true))
            return invalidCode();
        // Only a correct code reaches this point. The user is signed in right away, so no separate
        // login is needed after the code.
        user->verified = true;
        return withSession(Reply::json(200, Json{{"success", true}, {"message", "Email verified"}}),
                           m_state.accounts.startSession(*user));
    }

    Reply resendOtp(const Call& call) {
        std::lock_guard lock(m_state.mutex);
        // The same reply whether or not the account exists, so the endpoint cannot be used to probe.
        if (User* user = m_state.accounts.findByEmail(trimmed(call.text("email"))); user && !user->verified)
            printCode(*user, CodePurpose::Verification);
        return Reply::json(200, Json{{"success", true}, {"message", "Verification code sent"}});
    }

    Reply login(const Call& call) {
        std::lock_guard lock(m_state.mutex);
        User* user = m_state.accounts.findByEmail(trimmed(call.text("email")));
        // An unknown address and a wrong password get the same answer. The unverified case is
        // tested afterwards, so only someone who knows the password learns that the account exists
        // but waits for its code.
        if (!user || !passwordMatches(user->password, call.text("password")))
            return Reply::error(400, "INVALID_CREDENTIALS", "Invalid email or password");
        if (!user->verified)
            return Reply::error(403, "EMAIL_NOT_VERIFIED", "Please verify your email before signing in");
        return withSession(Reply::json(200, Json{{"message", "Logged in"}, {"user", userJson(*user)}}),
                           m_state.accounts.startSession(*user));
    }

    Reply forgotPassword(const Call& call) {
        std::lock_guard lock(m_state.mutex);
        // Unlike resendOtp, this also issues a code to an unverified account, because completing
        // the reset verifies the address too. The reply is the same for an unknown address.
        if (User* user = m_state.accounts.findByEmail(trimmed(call.text("email"))))
            printCode(*user, CodePurpose::PasswordReset);
        return Reply::json(
            200, Json{{"success", true},
                      {"message", "If an account exists for this email, a reset code has been sent"}});
    }

    Reply verifyResetOtp(const Call& call) {
        std::lock_guard lock(m_state.mutex);
        User* user = m_state.accounts.findByEmail(trimmed(call.text("email")));
        // The last argument is false here and true in resetPassword: this step only confirms the
        // code, and the same code has to pass again when the new password is sent.
        if (!user ||
            !m_state.accounts.checkCode(*user, CodePurpose::PasswordReset, call.text("otpCode"), false))
            return invalidCode();
        return Reply::json(200, Json{{"success", true}, {"message", "Code verified"}});
    }

    Reply resetPassword(const Call& call) {
        const std::string password = call.text("newPassword");
        // Checked before the code, so a short password neither uses up a try nor tells accounts apart.
        if (codePointCount(password) < kMinPasswordLength)
            return weakPassword();
        std::lock_guard lock(m_state.mutex);
        User* user = m_state.accounts.findByEmail(trimmed(call.text("email")));
        if (!user ||
            !m_state.accounts.checkCode(*user, CodePurpose::PasswordReset, call.text("otpCode"), true))
            return invalidCode();
        m_state.accounts.setPassword(*user, password);
        // The code reached the mailbox, which proves the address as well as a verification code would.
        user->verified = true;
        m_state.accounts.endSessionsOf(user->id, call.cookie(kSessionCookie));
        // The reply sets no session cookie, so a client that was not signed in still has to log in
        // with the new password.
        return Reply::json(200, Json{{"success", true}, {"message", "Password has been reset"}});
    }

    // There is no check for a valid session: a request with a missing or stale cookie also
    // succeeds and has its cookie cleared.
    Reply logout(const Call& call) {
        std::lock_guard lock(m_state.mutex);
        m_state.accounts.endSession(call.cookie(kSessionCookie));
        return withoutSession(Reply::json(200, Json{{"success", true}, {"message", "Logged out"}}));
    }

    Reply me(const Call& call) {
        std::lock_guard lock(m_state.mutex);
        const User* user = signedIn(call);
        if (!user)
            return Reply::notAuthenticated();
        Json reply{{"user", userJson(*user)},
                   {"credits",
                    {{"totalCredits", user->totalCredits},
                     {"usedCredits", user->usedCredits},
                     {"team", teamJson(*user)}}}};
        // An account without a plan has no plan record at all.
        if (user->subscription)
            reply["subscription"] = subscriptionJson(*user);
        return Reply::json(200, reply);
    }

    Reply deletionPreview(const Call& call) {
        std::lock_guard lock(m_state.mutex);
        const User* user = signedIn(call);
        if (!user)
            return Reply::notAuthenticated();
        // Only the address and the remaining credits are taken from the account, for example 100
        // total less 30 used gives 70. The other entries are constants that fill out the shape of
        // the reply.
        return Reply::json(200, Json{{"data",
                                      {{"email", user->email},
                                       {"conversations", 0},
                                       {"codingSessions", 0},
                                       {"memories", 0},
                                       {"accessTokens", 0},
                                       {"githubAccounts", 0},
                                       {"cloudRuns", 0},
                                       {"remainingCredits", user->totalCredits - user->usedCredits},
                                       {"team", nullptr},
                                       {"appleLinked", false},
                                       {"blocked", nullptr}}}});
    }

    Reply updateProfile(const Call& call) {
        struct Field {
            const char* key;
            const char* tooLong;
        };
        // The messages state the value of kMaxNameLength in words, so a new limit means changing
        // them as well. The order of the entries fixes the indexes used below: 0 is the first
        // name, 1 the last.
        static constexpr Field kFields[] = {{"firstName", "First name can be at most 50 characters."},
                                            {"lastName", "Last name can be at most 50 characters."}};
        std::string names[2];
        bool present[2] = {false, false};
        // Both names are checked before anything is written, so a bad last name does not leave a
        // new first name behind. An absent or null key leaves the stored name alone, while an
        // empty string counts as present and clears it.
        for (int i = 0; i < 2; ++i) {
            auto it = call.body.find(kFields[i].key);
            if (it == call.body.end() || it->is_null())
                continue;
            if (!it->is_string())
                return Reply::error(400, "INVALID_NAME", std::string(kFields[i].key) + " must be text");
            names[i] = trimmed(it->get<std::string>());
            present[i] = true;
            if (characterCount(names[i]) > kMaxNameLength)
                return Reply::error(400, "NAME_TOO_LONG", kFields[i].tooLong);
        }
        std::lock_guard lock(m_state.mutex);
        User* user = signedIn(call);
        if (!user)
            return Reply::notAuthenticated();
        if (present[0])
            user->firstName = names[0];
        if (present[1])
            user->lastName = names[1];
        // The full name is rebuilt from the stored parts, also when just one of them was sent.
        // With "Red" and "Fox" stored, sending an empty lastName gives the full name "Red". A
        // different full name given at sign-up is replaced here.
        user->name = joinNames(user->firstName, user->lastName);
        return Reply::json(200, Json{{"data", {{"user", userJson(*user)}}}});
    }

    Reply deleteAccount(const Call& call) {
        std::lock_guard lock(m_state.mutex);
        const User* user = signedIn(call);
        if (!user)
            return Reply::notAuthenticated();
        const std::string typed = trimmed(call.text("confirmEmail"));
        // The comparison ignores ASCII case and surrounding spaces. A blank confirmation is
        // refused before the comparison.
        if (typed.empty() || asciiLower(typed) != asciiLower(user->email))
            return Reply::error(400, "CONFIRMATION_MISMATCH",
                                "The email address does not match your account");
        // The chat data goes first because user points at the account that the next line removes;
        // after that line the pointer must not be used.
        m_state.chat.removeUser(user->id);
        m_state.accounts.remove(user->id);
        return withoutSession(Reply::json(200, Json{{"success", true}, {"message", "Account deleted"}}));
    }

    static constexpr auto kConsentLifetime = std::chrono::minutes(10);

    // The consent page of this same server; each address carries a fresh state that works once.
    Reply googleStart(const Call& call) {
        const std::string state = randomToken(16);
        {
            std::lock_guard lock(m_consentMutex);
            const auto now = std::chrono::steady_clock::now();
            // Each start also clears out expired entries, so sign-ins that were begun and
            // abandoned do not pile up. An entry is expired at its exact end time, which matches
            // the test in consentPending.
            std::erase_if(m_consents, [now](const auto& entry) { return entry.second <= now; });
            m_consents[state] = now + kConsentLifetime;
        }
        // The port is the one this request came in on, so the link leads back to the same server
        // whichever port it listens on.
        const std::string url = "http://127.0.0.1:" + std::to_string(call.request.local_port) +
                                "/oauth/google/consent?client_id=quorlai-devserver&redirect_uri=" +
                                percentEncode("quorlai://auth/callback") + "&response_type=token&state=" + state;
        return Reply::json(200, Json{{"authUrl", url}});
    }

    Reply googleConsent(const Call& call) {
        const std::string state = call.param("state");
        // Showing the page does not use up the state, so the browser can reload it until the ten
        // minutes are over.
        if (!consentPending(state))
            return page(400, "This sign-in link has expired. Start again from the app.", "");
        const std::string form =
            "<form method=\"get\" action=\"/oauth/google/approve\">"
            "<input type=\"hidden\" name=\"state\" value=\"" + htmlEscaped(state) + "\">"
            "<label>Google account <input type=\"email\" name=\"email\" value=\"google.user@example.com\" required></label>"
            "<button type=\"submit\">Continue</button></form>";
        return page(200, "Choose the Google account to sign in to QuorlAI with.", form);
    }

    Reply googleApprove(const Call& call) {
        const std::string state = call.param("state");
        const std::string email = trimmed(call.param("email"));
        if (!consentPending(state))
            return page(400, "This sign-in link has expired. Start again from the app.", "");
        // A bad address is refused before the state is erased, so the user can go back and correct
        // it under the same link.
        if (!isPlausibleEmail(email))
            return page(400, "Please enter a valid email address.", "");
        {
            std::lock_guard lock(m_consentMutex);
            m_consents.erase(state);
        }
        std::string token;
        {
            // The consent lock has been released by now, so no order between the two locks has to
            // be kept. googleAccount and startSession both need the state's lock, and the User
            // reference is used only inside it.
            std::lock_guard lock(m_state.mutex);
            token = m_state.accounts.startSession(googleAccount(m_state, email));
        }
        Reply reply;
        reply.status = 302;
        // The session token reaches the app in the redirect address rather than in a cookie, since
        // the browser, not the app, made this request. It is percent-encoded to stay a single
        // query value.
        reply.headers.emplace_back("Location", "quorlai://auth/callback?token=" + percentEncode(token));
        return reply;
    }

    // False for an unknown state as well as an expired one. The steady clock keeps the lifetime
    // right when the system time is changed.
    bool consentPending(const std::string& state) {
        std::lock_guard lock(m_consentMutex);
        const auto it = m_consents.find(state);
        return it != m_consents.end() && it->second > std::chrono::steady_clock::now();
    }

    // Only the message is escaped. The body is inserted as it is, so callers must pass finished
    // HTML and escape the values in it, as googleConsent does with the state.
    static Reply page(int status, const std::string& message, const std::string& body) {
        Reply reply;
        reply.status = status;
        reply.contentType = "text/html; charset=utf-8";
        reply.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in with Google</title></head>"
                     "<body><h1>Sign in with Google</h1><p>" +
                     htmlEscaped(message) + "</p>" + body + "</body></html>";
        return reply;
    }

    State& m_state;
    // Guards m_consents and nothing else.
    std::mutex m_consentMutex;
    // Maps each state handed out by googleStart to the time at which it stops working.
    std::map<std::string, std::chrono::steady_clock::time_point> m_consents;
};

} // namespace

// The password is left out on purpose of the reply's shape: whatever is added here reaches the
// client in signup, login, me and updateProfile. The caller holds the state's lock.
Json userJson(const User& user) {
    return Json{{"id", user.id},
                {"email", user.email},
                {"name", user.name},
                {"firstName", user.firstName},
                {"lastName", user.lastName},
                {"verified", user.verified}};
}

User& googleAccount(State& state, const std::string& email) {
    User* user = state.accounts.findByEmail(email);
    if (!user) {
        const std::string local = email.substr(0, email.find('@'));
        // Google accounts have no password here; a random one keeps the password sign-in closed.
        user = &state.accounts.create({email, randomToken(), local, local, "", true});
    }
    // This also applies to an existing account that signed up with a password and never entered
    // its code: signing in through Google verifies it.
    user->verified = true;
    return *user;
}

std::string joinNames(const std::string& first, const std::string& last) {
    // With one part empty, the plain concatenation is just the other part, with no stray space;
    // with both empty the result is empty.
    if (first.empty() || last.empty())
        return first + last;
    return first + " " + last;
}

void addAuthRoutes(Router& router, State& state) {
    // The handlers hold the only lasting references to the AuthApi object. The state is held by
    // reference and must outlive the router.
    AuthApi::install(std::make_shared<AuthApi>(state), router);
}

} // namespace devserver
