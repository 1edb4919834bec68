/*
 * Checks CloudService as a client of the test service: how it builds paths, what it decodes from
 * good replies and which errors reach the caller. Each call returns a task that run() carries to
 * its result or exception. Most checks use the service's own state, which earlier calls in the
 * same test change, so their order matters; respondNext() replaces a single reply where a special
 * one is needed.
 */
#include "CloudFixture.h"

namespace quorlai::test {
namespace {

TEST(CloudServicePaths, EscapesOneSegment) {
    EXPECT_EQ(CloudService::escapePathComponent("a/b c"), "a%2Fb%20c");
    // Characters outside ASCII are escaped byte by byte in UTF-8, so é gives %C3%A9. The percent
    // sign itself becomes %25, which keeps an id that contains one from being read as an escape.
    EXPECT_EQ(CloudService::escapePathComponent("x?#%;é"), "x%3F%23%25%3B%C3%A9");
    EXPECT_EQ(CloudService::escapePathComponent("a-._~!$&'()*+,=:@"), "a-._~!$&'()*+,=:@");
}

TEST_F(CloudServiceTest, RunsEventsAndActionsAgainstTheService) {
    const CloudRun created = createRun();
    EXPECT_EQ(created.status, RunStatus::queued);
    EXPECT_EQ(created.repoFullName, "demo/repo");

    hooks.clearRequests();
    const CloudRunPage page = run(service->listRuns(std::nullopt, 20, std::nullopt));
    ASSERT_EQ(page.data.size(), 1u);
    EXPECT_EQ(page.nextCursor, std::nullopt);
    EXPECT_EQ(hooks.requests("GET").at(0).value("path", ""), "/api/agent/cloud/runs");
    EXPECT_TRUE(run(service->listRuns(RunStatus::awaitingApproval, 20, QStringLiteral("0"))).data.empty());

    // The position is exclusive: asking for events after 3 starts with number 4.
    const RunEventPage events = run(service->events(created.id, 3));
    ASSERT_FALSE(events.data.empty());
    EXPECT_EQ(events.data.front().seq, 4);
    EXPECT_EQ(run(service->run(created.id)).status, RunStatus::succeeded);

    EXPECT_EQ(run(service->decideApproval(created.id, "appr-1", false)).status, "denied");
    EXPECT_EQ(run(service->sendMessage(created.id, "more")).id, created.id);
    EXPECT_EQ(run(service->stopRun(created.id)).status, RunStatus::stopped);
    EXPECT_EQ(run(service->openPullRequest(created.id)).prNumber, 1);
    const auto files = run(service->diff(created.id));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "README.md");
}

TEST_F(CloudServiceTest, GitHubAccountsAndRepositories) {
    const auto accounts = run(service->installations());
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(run(service->installURL()).scheme(), "https");
    EXPECT_EQ(run(service->repos()).size(), 2u);
    run(service->deleteInstallation(accounts[0].id));
    EXPECT_TRUE(run(service->installations()).empty());
}

TEST_F(CloudServiceTest, FailuresPassThroughAsServiceErrors) {
    // Reduces a task to the kind of its APIError. The value -1 is returned when nothing was
    // thrown, so a call that wrongly succeeds fails the comparison; other exception types pass
    // through and fail the test.
    const auto kindOf = [](auto&& task) {
        try {
            run(std::move(task));
        } catch (const APIError& error) {
            return error.kind();
        }
        return APIError::Kind(-1);
    };
    EXPECT_EQ(kindOf(service->run("nope")), APIError::Kind::serverError);
    hooks.respondNext("GET", "/api/agent/cloud/github/repos", 401, "{}");
    EXPECT_EQ(kindOf(service->repos()), APIError::Kind::unauthorized);
    // A reply with status 200 can still be an error: an empty address is refused as invalidURL. A
    // null file list, in contrast, counts as an empty diff.
    hooks.respondNext("GET", "/api/agent/cloud/github/install-url", 200, R"({"data":{"url":""}})");
    EXPECT_EQ(kindOf(service->installURL()), APIError::Kind::invalidURL);
    hooks.respondNext("GET", "/api/agent/cloud/runs/x/diff", 200, R"({"data":{"files":null}})");
    EXPECT_TRUE(run(service->diff("x")).empty());
    hooks.respondNext("GET", "/api/agent/cloud/github/repos", 200,
                      R"({"data":[{"fullName":"a/b"},{"fullName":""},{"fullName":"c/d"}]})");
    // The entry with an empty fullName is left out, so three entries give two repositories and c/d
    // moves to index 1.
    const auto repos = run(service->repos());
    ASSERT_EQ(repos.size(), 2u);
    EXPECT_EQ(repos[1].fullName, "c/d");
}

} // namespace
} // namespace quorlai::test
