/*
 * Follows the dev server's Google sign-in from the start address through the consent page and the
 * approval to the redirect into the app, then uses the token in that redirect as the session
 * cookie. A second test reads a mailed sign-up code through a test hook and verifies the account
 * with it.
 */
#include "TestServer.h"

#include <gtest/gtest.h>

namespace devserver::test {
namespace {

class GoogleConsent : public ::testing::Test {
protected:
    TestServer server{true};
    Browser browser{server.port()};

    // The path and query of the consent page the start address names.
    std::string consentPath() {
        const std::string url = browser.get("/api/auth/google").json["authUrl"];
        const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port());
        // Not an ASSERT, because fatal assertions return without a value and so compile only in
        // functions that return void.
        EXPECT_TRUE(url.starts_with(prefix)) << url;
        return url.substr(prefix.size());
    }
    // Takes everything after "state=", so it must be the last parameter: for "/x?state=abc" the
    // match is at 3 and the text from 9 on is "abc". The value stays percent-encoded and can go
    // straight into another query.
    static std::string state(const std::string& path) {
        const std::size_t at = path.find("state=");
        return at == std::string::npos ? std::string() : path.substr(at + 6);
    }
};

// The browser's whole round trip: consent page, approval, and the app's callback with a session.
TEST_F(GoogleConsent, ApprovalSendsTheBrowserToTheAppWithASession) {
    const std::string path = consentPath();
    const Answer page = fetch(server.port(), path);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("action=\"/oauth/google/approve\""), std::string::npos);

    const std::string approve = "/oauth/google/approve?state=" + state(path) + "&email=gina%40example.com";
    const Answer answer = fetch(server.port(), approve);
    ASSERT_EQ(answer.status, 302);
    const std::string location = answer.header("Location");
    ASSERT_TRUE(location.starts_with("quorlai://auth/callback?token=")) << location;
    // The prefix checked above has its only '=' right after "token", so the first one found marks
    // the start of the session token.
    browser.cookies["token"] = location.substr(location.find('=') + 1);
    const Answer me = browser.get("/api/auth/me");
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json["user"]["email"], "gina@example.com");

    // A state works once; an unknown one never, and what it says is not echoed as markup.
    EXPECT_EQ(fetch(server.port(), approve).status, 400);
    const Answer forged = fetch(server.port(), "/oauth/google/consent?state=%3Cscript%3E");
    EXPECT_EQ(forged.status, 400);
    EXPECT_EQ(forged.body.find("<script>"), std::string::npos);
}

TEST_F(GoogleConsent, LastCodeHookReadsTheMailedCode) {
    ASSERT_EQ(browser
                  .send("POST", "/api/auth/signup",
                        {{"name", "Ada"}, {"email", "ada@example.com"}, {"password", "Str0ng!pass"}})
                  .status,
              201);
    const Answer code = browser.get("/__test/last-code?email=ada%40example.com&purpose=verification");
    ASSERT_EQ(code.status, 200);
    const std::string digits = code.json["code"];
    EXPECT_EQ(digits.size(), 6u);
    EXPECT_EQ(browser.send("POST", "/api/auth/verify-otp", {{"email", "ada@example.com"}, {"otpCode", digits}}).status,
              200);
    // Only a sign-up has happened, so a known purpose without a code gives 404, while an unknown
    // purpose gives 400.
    EXPECT_EQ(browser.get("/__test/last-code?email=ada%40example.com&purpose=reset").status, 404);
    EXPECT_EQ(browser.get("/__test/last-code?email=ada%40example.com&purpose=other").status, 400);
}

} // namespace
} // namespace devserver::test
