/*
 * Checks the endpoints for cloud runs and their GitHub installations as a signed-in client sees
 * them. A run follows a fixed script: it reads as queued right after creation and as succeeded
 * once its events have been fetched. Events carry rising sequence numbers, and the same number
 * resumes either a JSON page or a server-sent event stream. A test-only route can spoil the next
 * stream, to imitate a connection that breaks or goes quiet.
 */
#include "TestServer.h"

#include <set>

namespace devserver::test {
namespace {

class CloudApi : public ::testing::Test {
protected:
    TestServer server;
    Browser browser{server.port()};
    const std::string base = "/api/agent/cloud";

    // Signs up and verifies one account, so each test body starts with a session in the browser. A
    // fatal failure here makes GoogleTest skip the body.
    void SetUp() override {
        const std::string email = "cloud@example.com";
        ASSERT_EQ(browser
                      .send("POST", "/api/auth/signup",
                            {{"name", "C L"}, {"firstName", "C"}, {"lastName", "L"}, {"email", email},
                             {"password", "correct horse"}})
                      .status,
                  201);
        ASSERT_EQ(browser.send("POST", "/api/auth/verify-otp",
                               {{"email", email}, {"otpCode", server.code("verification", email)}})
                      .status,
                  200);
    }

    // Returns a value, so it can only use EXPECT and goes on after a bad status. If the data holds
    // no id, the result is an empty string.
    std::string createRun() {
        const Answer created =
            browser.send("POST", base + "/runs", {{"repoFullName", "demo/repo"}, {"prompt", "fix"}, {"model", "m"}});
        EXPECT_EQ(created.status, 200);
        return created.json["data"].value("id", "");
    }

    // Reads the stream to its end and returns the raw text, so tests search it for fragments. The
    // content type is matched from position 0, which allows parameters such as a charset after it.
    std::string stream(const std::string& id, int after) {
        Headers headers = browser.headers(false);
        headers.emplace_back("Accept", "text/event-stream");
        const Answer result = fetch(server.port(), base + "/runs/" + id + "/events?after=" + std::to_string(after), headers);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.header("Content-Type").find("text/event-stream"), 0u);
        return result.body;
    }
};

TEST_F(CloudApi, ScriptedRunGoesThroughEveryStatusAndEventKind) {
    const std::string id = createRun();
    ASSERT_FALSE(id.empty());
    // Must come before the events are read; after that the run reads as succeeded.
    EXPECT_EQ(browser.get(base + "/runs/" + id).json["data"]["status"], "queued");

    const Answer page = browser.get(base + "/runs/" + id + "/events?after=0");
    ASSERT_EQ(page.status, 200);
    // Sets drop order and repeats, so the checks below are about which kinds occur and not how
    // often.
    std::set<std::string> types, statuses;
    for (const Json& e : page.json["data"]) {
        types.insert(e["type"]);
        if (e["type"] == "status")
            statuses.insert(e["payload"]["status"]);
    }
    EXPECT_EQ(types, (std::set<std::string>{"status", "plan", "assistant", "tool_call", "tool_result",
                                            "approval_requested", "approval_resolved", "user_message", "usage",
                                            "error", "pr", "done"}));
    // Success is not announced by a status event; it shows in the run itself, checked below.
    EXPECT_EQ(statuses, (std::set<std::string>{"queued", "provisioning", "running", "awaiting_approval"}));
    // The cursor is the last event's own number, so passing it back continues right after that
    // event.
    EXPECT_EQ(page.json["nextAfter"], page.json["data"].back()["seq"]);
    EXPECT_EQ(browser.get(base + "/runs/" + id).json["data"]["status"], "succeeded");
    // A position past the end is no error and gives an empty list.
    EXPECT_EQ(browser.get(base + "/runs/" + id + "/events?after=100").json["data"], Json::array());

    // The position is exclusive: after 12, the first event sent is 13 and 12 is not repeated. The
    // closing end marker tells a client that the stream finished and did not break off.
    const std::string body = stream(id, 12);
    EXPECT_NE(body.find("\"seq\":13"), std::string::npos);
    EXPECT_EQ(body.find("\"seq\":12"), std::string::npos);
    EXPECT_NE(body.find("data: {\"type\":\"end\"}"), std::string::npos);

    const Answer list = browser.get(base + "/runs?limit=20");
    ASSERT_EQ(list.json["data"].size(), 1u);
    EXPECT_TRUE(list.json["nextCursor"].is_null());
}

TEST_F(CloudApi, StreamFaultsCutAndSilence) {
    const std::string id = createRun();
    // Set before the stream is opened. A cut stream still delivers the done event but lacks the
    // end marker, which is how a client can tell the two apart.
    ASSERT_EQ(browser.send("POST", "/__test/cloud/stream-fault", {{"cut", true}}).status, 200);
    const std::string cut = stream(id, 0);
    EXPECT_NE(cut.find("\"type\":\"done\""), std::string::npos);
    EXPECT_EQ(cut.find("\"type\":\"end\""), std::string::npos);
    ASSERT_EQ(browser.send("POST", "/__test/cloud/stream-fault", {{"silent", true}}).status, 200);
    // A silent stream answers normally but carries no data line at all.
    EXPECT_EQ(stream(id, 0).find("data:"), std::string::npos);
    // One fault per stream.
    EXPECT_NE(stream(id, 0).find("\"type\":\"end\""), std::string::npos);
}

TEST_F(CloudApi, ActionsDiffAndGitHub) {
    const std::string id = createRun();
    EXPECT_EQ(browser.send("POST", base + "/runs/" + id + "/approvals/appr-1", {{"decision", "deny"}}).json["data"],
              (Json{{"id", "appr-1"}, {"status", "denied"}}));
    // Only known decisions are accepted, even for an approval that exists.
    EXPECT_EQ(browser.send("POST", base + "/runs/" + id + "/approvals/appr-1", {{"decision", "maybe"}}).status, 400);
    EXPECT_EQ(browser.send("POST", base + "/runs/" + id + "/messages", {{"content", "more"}}).status, 200);
    EXPECT_EQ(browser.get(base + "/runs/" + id + "/events?after=15").json["data"][0]["type"], "user_message");
    EXPECT_EQ(browser.send("POST", base + "/runs/" + id + "/stop").json["data"]["status"], "stopped");
    EXPECT_EQ(browser.send("POST", base + "/runs/" + id + "/pull-request").json["data"]["prNumber"], 1);
    EXPECT_EQ(browser.get(base + "/runs/" + id + "/diff").json["data"]["files"][0]["path"], "README.md");
    EXPECT_EQ(browser.get(base + "/runs/nope").status, 404);
    EXPECT_EQ(browser.get(base + "/runs/nope/events?after=0").status, 404);

    EXPECT_EQ(browser.get(base + "/github/repos").json["data"].size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(browser.get(base + "/github/install-url").json["data"]["url"].get<std::string>().rfind("https://", 0), 0u);
    // The repositories are counted before this, because removing the installation empties both
    // lists. Removing it again gives 404.
    EXPECT_EQ(browser.send("DELETE", base + "/github/installations/inst-1").status, 200);
    EXPECT_EQ(browser.get(base + "/github/installations").json["data"], Json::array());
    EXPECT_EQ(browser.get(base + "/github/repos").json["data"], Json::array());
    EXPECT_EQ(browser.send("DELETE", base + "/github/installations/inst-1").status, 404);
}

TEST_F(CloudApi, NeedsASession) {
    // A second browser has its own empty cookie jar, while the fixture's browser is already signed
    // in.
    Browser stranger{server.port()};
    EXPECT_EQ(stranger.get(base + "/runs?limit=20").status, 401);
    EXPECT_EQ(stranger.send("POST", base + "/runs", {{"repoFullName", "a/b"}, {"prompt", "x"}}).status, 401);
}

TEST_F(CloudApi, RunsArePagedNewestFirst) {
    const std::string first = createRun();
    const std::string second = createRun();
    const Answer page = browser.get(base + "/runs?limit=1");
    ASSERT_EQ(page.json["data"].size(), 1u);
    EXPECT_EQ(page.json["data"][0]["id"], second);
    // The cursor from the first page leads to the older run. That is the last one, so its page
    // ends with a null cursor.
    const Answer next = browser.get(base + "/runs?limit=1&cursor=" + page.json["nextCursor"].get<std::string>());
    EXPECT_EQ(next.json["data"][0]["id"], first);
    EXPECT_TRUE(next.json["nextCursor"].is_null());
    // Neither run has had its events read, so none is running and the filter gives an empty list.
    EXPECT_EQ(browser.get(base + "/runs?limit=20&status=running").json["data"], Json::array());
}

} // namespace
} // namespace devserver::test
