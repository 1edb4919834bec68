/*
 * Drives the dev server's account endpoints through a test browser and checks statuses, JSON
 * bodies, cookies and printed log lines. A test usually signs an account up, reads the one-time
 * code back from the server instead of a mailbox, and verifies it, which leaves a session cookie
 * in the browser for the requests that follow. The cookie jar is shared state: tests save, erase
 * or overwrite its token to act as a signed-out or stale client. Steps within a test build on each
 * other, so their order matters.
 */
#include "TestServer.h"

namespace devserver::test {
namespace {

// Also searched for in the server's log lines, so it has to be text that no log line would contain
// by chance.
constexpr const char* kPassword = "correct horse";

// GoogleTest builds a new fixture object for each test, so the same addresses can be signed up
// again in test after test.
class AuthFlow : public ::testing::Test {
protected:
    TestServer server;
    // Members are initialised in declaration order, and this one needs the port, so it must stay
    // below the server.
    Browser browser{server.port()};

    // Hands back the answer unchecked, because callers expect different results from it: 201, 400
    // or 409.
    Answer signUp(const std::string& email, const std::string& password = kPassword) {
        return browser.send("POST", "/api/auth/signup",
                            {{"name", "Ann Lee"},
                             {"firstName", "Ann"},
                             {"lastName", "Lee"},
                             {"email", email},
                             {"password", password}});
    }

    // A verified account, signed in through the e-mailed code.
    void signUpAndVerify(const std::string& email) {
        // ASSERT macros return without a value, so this helper has to return void. A failure here
        // leaves the helper only; the calling test carries on.
        ASSERT_EQ(signUp(email).status, 201);
        // The code is looked up by purpose and address. A correct one also opens a session, so
        // callers are signed in afterwards without calling login.
        ASSERT_EQ(browser
                      .send("POST", "/api/auth/verify-otp",
                            {{"email", email}, {"otpCode", server.code("verification", email)}})
                      .status,
                  200);
    }

    Answer login(const std::string& email, const std::string& password) {
        return browser.send("POST", "/api/auth/login", {{"email", email}, {"password", password}});
    }
};

// Follows one account through its whole sign-in life. The steps share that account and one code,
// so they cannot be reordered freely.
TEST_F(AuthFlow, SignUpVerifySignInAndOut) {
    const Answer created = signUp("ann@example.com");
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(created.json["message"], "Verification code sent");
    EXPECT_TRUE(created.json["user"]["id"].is_number_integer());
    EXPECT_EQ(created.json["user"]["email"], "ann@example.com");
    EXPECT_EQ(created.json["user"]["name"], "Ann Lee");
    EXPECT_EQ(created.json["user"]["verified"], false);
    // Signing up opens no session; the token cookie arrives only with verification.
    EXPECT_FALSE(browser.cookies.contains("token"));

    // The password is right here, so the refusal is 403 with its own message and not the 400 given
    // for bad credentials.
    const Answer early = login("ann@example.com", kPassword);
    EXPECT_EQ(early.status, 403);
    EXPECT_EQ(early.json["message"], "Please verify your email before signing in");

    const std::string code = server.code("verification", "ann@example.com");
    ASSERT_EQ(code.size(), 6u);
    // The guess must differ from the real code: 000000 is sent unless that is the code, in which
    // case 111111 is. This single miss leaves the code usable for the next request.
    const Answer wrong =
        browser.send("POST", "/api/auth/verify-otp",
                     {{"email", "ann@example.com"}, {"otpCode", code == "000000" ? "111111" : "000000"}});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json, (Json{{"success", false}, {"message", "Invalid or expired code"}}));

    const Answer verified =
        browser.send("POST", "/api/auth/verify-otp", {{"email", "ann@example.com"}, {"otpCode", code}});
    ASSERT_EQ(verified.status, 200);
    EXPECT_EQ(verified.json, (Json{{"success", true}, {"message", "Email verified"}}));
    // The token itself varies, so only the attributes after it are compared. Max-Age is in
    // seconds: 7 * 24 * 3600 = 604800, a session of seven days.
    ASSERT_EQ(verified.setCookies.size(), 1u);
    EXPECT_TRUE(verified.setCookies[0].ends_with("; Path=/; HttpOnly; SameSite=Lax; Max-Age=604800"));

    const Answer me = browser.get("/api/auth/me");
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json["user"]["verified"], true);
    EXPECT_TRUE(me.json["credits"]["totalCredits"].is_number());
    EXPECT_TRUE(me.json["credits"]["usedCredits"].is_number());
    EXPECT_TRUE(me.json["credits"]["team"].is_null());

    // Copied before logging out, because logout removes the cookie from the jar and the value is
    // needed again for the replay below.
    const std::string session = browser.cookies["token"];
    const Answer out = browser.send("POST", "/api/auth/logout");
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.json, (Json{{"success", true}, {"message", "Logged out"}}));
    EXPECT_FALSE(browser.cookies.contains("token"));
    // The ended session stays ended even when its cookie is sent again.
    browser.cookies["token"] = session;
    EXPECT_EQ(browser.get("/api/auth/me").status, 401);

    // The address is matched without regard to case, and the answer gives the stored spelling, not
    // the one typed here.
    const Answer again = login("ANN@example.com", kPassword);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json["message"], "Logged in");
    EXPECT_EQ(again.json["user"]["email"], "ann@example.com");
    EXPECT_EQ(browser.get("/api/auth/me").status, 200);

    // One line per request, and no secret in any line.
    bool sawSignUp = false;
    // Runs last so that the lines cover the requests above. The token in the jar is by now the one
    // from the second login. An empty token or CSRF value would be found at position 0 and fail
    // the check, so both must be set.
    for (const std::string& line : server.lines()) {
        sawSignUp = sawSignUp || line == "devserver: POST /api/auth/signup 201";
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(browser.cookies["token"]), std::string::npos) << line;
        EXPECT_EQ(line.find(browser.csrfToken), std::string::npos) << line;
    }
    EXPECT_TRUE(sawSignUp);
}

TEST_F(AuthFlow, SignUpRefusesBadInput) {
    // Gives the 409 row below an account to collide with.
    ASSERT_EQ(signUp("taken@example.com").status, 201);
    // The address rows break one part each: no at sign, no domain, no local part, no dot in the
    // domain, a space. The last row differs from the existing account only in case and must still
    // count as a duplicate.
    const struct {
        std::string email;
        std::string password;
        int status;
    } cases[] = {
        {"ann", kPassword, 400},
        {"ann@", kPassword, 400},
        {"@example.com", kPassword, 400},
        {"ann@localhost", kPassword, 400},
        {"a b@example.com", kPassword, 400},
        {"ann@example.com", "seven77", 400},
        {"Taken@Example.com", kPassword, 409},
    };
    for (const auto& c : cases) {
        // Names the failing row, since the checks in the loop share the same lines.
        SCOPED_TRACE(c.email + " / " + c.password);
        const Answer answer = signUp(c.email, c.password);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_TRUE(answer.json["message"].is_string());
    }
    // Eight characters is the shortest password accepted; the seven-character row above is one
    // short.
    EXPECT_EQ(signUp("eight888@example.com", "eight888").status, 201);
}

TEST_F(AuthFlow, WrongPasswordAndUnknownAccountLookAlike) {
    signUpAndVerify("ann@example.com");
    const Answer wrong = login("ann@example.com", "not the password");
    const Answer unknown = login("nobody@example.com", kPassword);
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json["message"], "Invalid email or password");
    // The whole body is compared, so no differing field can tell a caller whether the address has
    // an account.
    EXPECT_EQ(unknown.body, wrong.body);
}

// Each stage starts from a freshly sent code, because the stage before it has expired or used up
// the old one.
TEST_F(AuthFlow, CodesExpireAndWearOut) {
    ASSERT_EQ(signUp("ann@example.com").status, 201);
    // Returns the status without checking it, since the stages expect both 400 and 200.
    auto verify = [&](const std::string& code) {
        return browser.send("POST", "/api/auth/verify-otp", {{"email", "ann@example.com"}, {"otpCode", code}})
            .status;
    };
    auto resend = [&] {
        ASSERT_EQ(browser.send("POST", "/api/auth/resend-otp", {{"email", "ann@example.com"}}).status, 200);
    };
    // Gives a code certain to differ from the real one: 123456 normally, 654321 when the real code
    // is 123456.
    auto wrongFor = [](const std::string& code) {
        return code == "123456" ? std::string("654321") : "123456";
    };

    // Ten minutes on, the code is gone.
    server.advanceClock(std::chrono::minutes(10));
    // The server helper still returns the last code after it has expired, so this sends the right
    // digits and is refused for age alone.
    EXPECT_EQ(verify(server.code("verification", "ann@example.com")), 400);

    // Five wrong tries void it, even for the right code after them.
    resend();
    std::string code = server.code("verification", "ann@example.com");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(verify(wrongFor(code)), 400);
    // The loop spent the five tries, so the correct code is now refused as well.
    EXPECT_EQ(verify(code), 400);

    // Four wrong tries leave it usable; a resent code replaces the one before.
    resend();
    const std::string replaced = server.code("verification", "ann@example.com");
    resend();
    code = server.code("verification", "ann@example.com");
    // Were both codes equal by chance, the next check would verify the account instead of being
    // refused, so the test stops here.
    ASSERT_NE(replaced, code);
    // The replaced code counts as a wrong try against the new one: 1 here plus 3 in the loop makes
    // 4, one below the limit of five.
    EXPECT_EQ(verify(replaced), 400);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(verify(wrongFor(code)), 400);
    EXPECT_EQ(verify(code), 200);
}

TEST_F(AuthFlow, CodeRequestsDoNotRevealAccounts) {
    signUpAndVerify("ann@example.com");
    // Left unverified on purpose, so that a resend request for it has a code to send.
    ASSERT_EQ(signUp("new@example.com").status, 201);
    // Taken after both sign-ups, whose own code lines would otherwise be counted and would trip
    // the check for the verified account.
    const std::size_t before = server.lines().size();
    for (const char* path : {"/api/auth/resend-otp", "/api/auth/forgot-password"}) {
        SCOPED_TRACE(path);
        const Answer known = browser.send("POST", path, {{"email", "new@example.com"}});
        const Answer unknown = browser.send("POST", path, {{"email", "ghost@example.com"}});
        EXPECT_EQ(known.status, 200);
        EXPECT_EQ(unknown.status, 200);
        EXPECT_EQ(known.body, unknown.body);
    }
    // A verified account gets no new verification code; nothing is printed for an unknown one.
    EXPECT_EQ(browser.send("POST", "/api/auth/resend-otp", {{"email", "ann@example.com"}}).status, 200);
    int codes = 0;
    const auto lines = server.lines();
    for (std::size_t i = before; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("ghost@"), std::string::npos);
        EXPECT_EQ(lines[i].find("code for ann@"), std::string::npos);
        // The comparison yields a bool, which adds 1 for a line that announces a code and 0 for
        // others.
        codes += lines[i].find(" code for ") != std::string::npos;
    }
    // The checks above rule out the unknown and the verified address, so both lines come from the
    // two requests for the unverified account.
    EXPECT_EQ(codes, 2);
}

TEST_F(AuthFlow, PasswordResetEndsOtherSessions) {
    signUpAndVerify("ann@example.com");
    // The token is kept for later and taken out of the jar, so the reset runs as it would for
    // someone who is signed out.
    const std::string oldSession = browser.cookies["token"];
    browser.cookies.erase("token");

    ASSERT_EQ(browser.send("POST", "/api/auth/forgot-password", {{"email", "ann@example.com"}}).status, 200);
    const std::string code = server.code("password reset", "ann@example.com");
    ASSERT_EQ(code.size(), 6u);
    // Sent twice unchanged, and copied once with a short password, so the three answers differ
    // only for the reason under test.
    const Json reset{{"email", "ann@example.com"}, {"otpCode", code}, {"newPassword", "brand new pass"}};

    // Checking the code does not use it up; a short password is refused without spending it.
    EXPECT_EQ(
        browser.send("POST", "/api/auth/verify-reset-otp", {{"email", "ann@example.com"}, {"otpCode", code}})
            .status,
        200);
    Json shortPassword = reset;
    shortPassword["newPassword"] = "short";
    EXPECT_EQ(browser.send("POST", "/api/auth/reset-password", shortPassword).status, 400);
    const Answer done = browser.send("POST", "/api/auth/reset-password", reset);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.json["success"], true);
    // The same request again is refused, because the successful reset used the code up.
    EXPECT_EQ(browser.send("POST", "/api/auth/reset-password", reset).status, 400);

    // Putting the old token back shows that the reset ended a session opened before it, not just
    // that the jar was empty.
    browser.cookies["token"] = oldSession;
    EXPECT_EQ(browser.get("/api/auth/me").status, 401);
    EXPECT_EQ(login("ann@example.com", kPassword).status, 400);
    EXPECT_EQ(login("ann@example.com", "brand new pass").status, 200);
}

TEST_F(AuthFlow, ProfileEdit) {
    signUpAndVerify("ann@example.com");
    // Outer spaces are trimmed, and the full name is built from the two parts with no stray space
    // when one is empty.
    const Answer edited = browser.send("PATCH", "/api/auth/me", {{"firstName", "  Ada "}, {"lastName", ""}});
    ASSERT_EQ(edited.status, 200);
    EXPECT_EQ(edited.json["data"]["user"]["firstName"], "Ada");
    EXPECT_EQ(edited.json["data"]["user"]["lastName"], "");
    EXPECT_EQ(edited.json["data"]["user"]["name"], "Ada");
    EXPECT_EQ(browser.send("PATCH", "/api/auth/me", {{"firstName", ""}, {"lastName", "Lovelace"}})
                  .json["data"]["user"]["name"],
              "Lovelace");

    // Length counts what a reader sees as one character: 50 family emoji pass, 51 letters do not.
    std::string family;
    // Each round adds three emoji held together by two joiners: 18 bytes and five code points, yet
    // one visible character. A limit counted in bytes or code points would refuse 50 of them.
    for (int i = 0; i < 50; ++i)
        family += "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    EXPECT_EQ(browser.send("PATCH", "/api/auth/me", {{"firstName", family}, {"lastName", "Lee"}}).status,
              200);
    const Answer tooLong =
        browser.send("PATCH", "/api/auth/me", {{"firstName", "Ada"}, {"lastName", std::string(51, 'x')}});
    EXPECT_EQ(tooLong.status, 400);
    EXPECT_EQ(tooLong.json["message"], "Last name can be at most 50 characters.");
    // The refused edit changed nothing: the last name is still the one from the edit before it.
    EXPECT_EQ(browser.get("/api/auth/me").json["user"]["lastName"], "Lee");
}

TEST_F(AuthFlow, AccountDeletion) {
    signUpAndVerify("ann@example.com");
    const Answer preview = browser.get("/api/auth/me/deletion-preview");
    ASSERT_EQ(preview.status, 200);
    // A reference into the preview answer, which has to stay alive as long as it is used.
    const Json& data = preview.json["data"];
    EXPECT_EQ(data["email"], "ann@example.com");
    for (const char* count :
         {"conversations", "codingSessions", "memories", "accessTokens", "githubAccounts", "cloudRuns"})
        EXPECT_EQ(data[count], 0) << count;
    EXPECT_TRUE(data["remainingCredits"].is_number());
    EXPECT_TRUE(data["team"].is_null());
    EXPECT_EQ(data["appleLinked"], false);
    EXPECT_TRUE(data["blocked"].is_null());

    // An empty entry, another address and one missing its last letter: near matches are refused,
    // and the account survives them.
    for (const char* typed : {"", "bob@example.com", "ann@example.co"}) {
        SCOPED_TRACE(typed);
        const Answer refused = browser.send("DELETE", "/api/auth/me", {{"confirmEmail", typed}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_TRUE(refused.json["message"].is_string());
    }
    // Case and surrounding white space, including the line break, are ignored when the typed
    // address is compared.
    const Answer deleted = browser.send("DELETE", "/api/auth/me", {{"confirmEmail", " Ann@Example.COM\n"}});
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.json, (Json{{"success", true}, {"message", "Account deleted"}}));
    EXPECT_EQ(browser.get("/api/auth/me").status, 401);
    // A deleted account gets the same 400 as an address that never had one.
    EXPECT_EQ(login("ann@example.com", kPassword).status, 400);
    // The address is free again.
    EXPECT_EQ(signUp("ann@example.com").status, 201);
}

TEST_F(AuthFlow, AccountEndpointsNeedASession) {
    // A made-up token instead of none, so the server has to look the session up and not just see
    // that a cookie is present.
    browser.cookies["token"] = "not-a-session";
    const struct {
        const char* method;
        const char* path;
    } cases[] = {{"GET", "/api/auth/me"},
                 {"GET", "/api/auth/me/deletion-preview"},
                 {"PATCH", "/api/auth/me"},
                 {"DELETE", "/api/auth/me"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const Answer answer =
            std::string(c.method) == "GET" ? browser.get(c.path) : browser.send(c.method, c.path);
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.json["message"], "Not authenticated");
    }
}

TEST_F(AuthFlow, GoogleStartAddress) {
    const Answer answer = browser.get("/api/auth/google?platform=native");
    ASSERT_EQ(answer.status, 200);
    // Converting from JSON throws if the field is missing or not a string, which fails the test at
    // this point.
    const std::string url = answer.json["authUrl"];
    // The consent page is this server's own, so the whole sign-in stays on this computer.
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    EXPECT_NE(url.find("/oauth/google/consent?"), std::string::npos);
    // The redirect target must appear percent-encoded, with its colon and slashes as %3A%2F%2F.
    // For the other parameters only the name is checked.
    for (const char* part :
         {"client_id=", "redirect_uri=quorlai%3A%2F%2Fauth%2Fcallback", "response_type=", "state="})
        EXPECT_NE(url.find(part), std::string::npos) << part;
}

TEST_F(AuthFlow, UnknownApiPathIsJson404) {
    const Answer answer = browser.get("/api/no/such/thing");
    EXPECT_EQ(answer.status, 404);
    // Comparing the whole object also proves that no success field is sent, unlike the refusals
    // from code verification.
    EXPECT_EQ(answer.json, (Json{{"message", "Not found"}}));
}

} // namespace
} // namespace devserver::test
