/*
 * Covers the /__test/ endpoints that let a test steer and inspect the dev server: canned replies,
 * the list of recent requests, ready-made Google sessions and a plain redirect. The fixture runs a
 * server with the hooks on, and its Browser calls the hooks the same way as the ordinary API, CSRF
 * token included. The last test starts its own server with the hooks off and expects them to be
 * gone.
 */
#include "TestServer.h"

namespace devserver::test {
namespace {

class TestHooks : public ::testing::Test {
protected:
    TestServer server;
    Browser browser{server.port()};

    // A failed ASSERT in here leaves only this helper; the calling test is marked as failed but
    // runs on.
    void respondNext(const Json& canned) {
        ASSERT_EQ(browser.send("POST", "/__test/respond-next", canned).status, 200);
    }
};

TEST_F(TestHooks, CannedRepliesAreUsedOnceByTheirRequest) {
    respondNext({{"method", "POST"},
                 {"path", "/api/auth/login"},
                 {"status", 503},
                 {"body", "<html>down</html>"},
                 {"contentType", "text/html"}});
    respondNext({{"method", "POST"}, {"path", "/api/auth/logout"}, {"status", 204}});

    // Another method on the same path leaves the canned reply in place.
    EXPECT_EQ(browser.get("/api/auth/login").status, 404);
    const Answer canned =
        browser.send("POST", "/api/auth/login", {{"email", "a@b.co"}, {"password", "whatever1"}});
    EXPECT_EQ(canned.status, 503);
    EXPECT_EQ(canned.body, "<html>down</html>");
    const Answer empty = browser.send("POST", "/api/auth/logout");
    EXPECT_EQ(empty.status, 204);
    EXPECT_EQ(empty.body, "");

    // Both canned replies are used up, so the same two requests now get the server's own answers.
    EXPECT_EQ(
        browser.send("POST", "/api/auth/login", {{"email", "a@b.co"}, {"password", "whatever1"}}).status,
        400);
    EXPECT_EQ(browser.send("POST", "/api/auth/logout").status, 200);
}

TEST_F(TestHooks, RecentRequestsShowWhatWasSent) {
    // Fetching the token before the list is cleared matters: otherwise send() would fetch it later
    // and add a GET to the list.
    browser.fetchCsrfToken();
    ASSERT_EQ(browser.send("POST", "/__test/requests/clear").status, 200);
    browser.cookies["token"] = "session-value";
    browser.get("/api/auth/google?platform=native");
    browser.send("PATCH", "/api/auth/me", {{"firstName", "Ada"}});

    const Answer list = browser.get("/__test/requests");
    ASSERT_EQ(list.status, 200);
    ASSERT_TRUE(list.json.is_array());
    // Just the two requests made after the clearing count; neither the clearing nor this query
    // shows up.
    ASSERT_EQ(list.json.size(), 2u) << list.body;
    const Json& get = list.json[0];
    EXPECT_EQ(get["method"], "GET");
    EXPECT_EQ(get["path"], "/api/auth/google");
    EXPECT_EQ(get["query"], "platform=native");
    // Two plain strings in braces make a JSON array, whereas the pair in double braces further
    // down makes an object. The outer parentheses keep the macro from splitting at the comma.
    EXPECT_EQ(get["cookies"], (Json{"__csrf", "token"}));
    const Json& patch = list.json[1];
    EXPECT_EQ(patch["method"], "PATCH");
    EXPECT_EQ(patch["headers"]["x-csrf-token"], browser.csrfToken);
    EXPECT_NE(patch["headers"]["cookie"].get<std::string>().find("token=session-value"), std::string::npos);
    EXPECT_EQ(Json::parse(patch["body"].get<std::string>()), (Json{{"firstName", "Ada"}}));
}

TEST_F(TestHooks, GoogleTokenIsASessionOfAVerifiedUser) {
    const Answer first = browser.send("POST", "/__test/google-token", {{"email", "gina@example.com"}});
    ASSERT_EQ(first.status, 200);
    browser.cookies["token"] = first.json["token"];
    const Answer me = browser.get("/api/auth/me");
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json["user"]["email"], "gina@example.com");
    EXPECT_EQ(me.json["user"]["verified"], true);

    // Asking again for the same address gives a new token but must lead to the same user, as the
    // id comparison shows.
    const Answer second = browser.send("POST", "/__test/google-token", {{"email", "gina@example.com"}});
    EXPECT_NE(second.json["token"], first.json["token"]);
    browser.cookies["token"] = second.json["token"];
    EXPECT_EQ(browser.get("/api/auth/me").json["user"]["id"], me.json["user"]["id"]);
}

TEST_F(TestHooks, RedirectAnswers302) {
    // The client does not follow redirects by default, so the 302 itself arrives and nothing
    // connects to the target. The escapes %3A and %2F must come back as ':' and '/'.
    const Answer result = fetch(server.port(), "/__test/redirect?to=http%3A%2F%2F127.0.0.1%3A9%2Felsewhere");
    EXPECT_EQ(result.status, 302);
    EXPECT_EQ(result.header("Location"), "http://127.0.0.1:9/elsewhere");
}

TEST(TestHooksOff, HooksAreAbsentWithoutTheFlag) {
    TestServer server(false);
    Browser browser(server.port());
    // send() first fetches a valid token, so the 404 is about the missing route; without a token
    // the CSRF check would answer 403.
    EXPECT_EQ(browser.send("POST", "/__test/rotate-csrf").status, 404);
    EXPECT_EQ(browser.get("/__test/requests").status, 404);
    EXPECT_EQ(browser.send("POST", "/__test/google-token", {{"email", "gina@example.com"}}).status, 404);
}

} // namespace
} // namespace devserver::test
