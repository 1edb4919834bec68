/*
 * Drives a CloudRunWatcher against the test service and checks its two visible results: which runs
 * it still polls, and which notices reach a recording notifier. Runs enter through watch(). Their
 * state then changes either by a polled reply, after patchRun() altered the service's copy, or
 * directly through record() and update(). Notifier and watcher last for a whole test, so notices
 * add up from its start unless the test clears them. Polled results arrive only while the Qt event
 * loop runs, hence the waits before the checks.
 */
#include "CloudFixture.h"
#include "cloud/CloudRunWatcher.h"

#include <QSignalSpy>
#include <QTest>

namespace quorlai::test {
namespace {

// Builds a run locally, without asking the service to create one. The id is fixed, so
// record("run-x", ...) addresses it, and runs built without a time share the same updatedAt.
CloudRun runWith(RunStatus status, const QString& updatedAt = QStringLiteral("2026-01-01T00:00:00Z")) {
    CloudRun run;
    run.id = QStringLiteral("run-x");
    run.repoFullName = QStringLiteral("acme/app");
    run.status = status;
    run.updatedAt = updatedAt;
    return run;
}

class CloudRunWatcherTest : public CloudServiceTest {
protected:
    // The base set-up has to come first: the watcher takes *service by reference. The 20 ms poll
    // interval keeps the waits short, and the notifier is in place before a test calls watch().
    void SetUp() override {
        CloudServiceTest::SetUp();
        watcher = std::make_unique<CloudRunWatcher>(*service, std::chrono::milliseconds(20));
        watcher->setNotifier(notifier);
    }
    void TearDown() override {
        // Ends polling and then destroys the watcher while the service it refers to still exists.
        watcher->reset();
        watcher.reset();
    }

    // Changes the service's copy only; the watcher learns of it with a later poll, so callers wait
    // before they check.
    void patchRun(const QString& id, const nlohmann::json& patch) {
        hooks.call("POST", "/__test/cloud/runs/" + id, patch);
    }
    // Returns as soon as at least this many notices exist. A surplus one does not fail here, so
    // tests that care compare the exact size as well.
    bool waitForNotices(std::size_t count) {
        return QTest::qWaitFor([&] { return notifier->notices.size() >= count; }, kCloudTestWait);
    }
    bool waitUntilIdle() {
        return QTest::qWaitFor([&] { return !watcher->isPolling(); }, kCloudTestWait);
    }

    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::unique_ptr<CloudRunWatcher> watcher;
};

TEST_F(CloudRunWatcherTest, PollsActiveRunsAndAnnouncesApprovalsAndTheEnd) {
    const CloudRun created = createRun();
    // A queued run counts as active: polling starts within watch(), and so does the first
    // permission request.
    watcher->watch(created);
    EXPECT_TRUE(watcher->isPolling());
    EXPECT_EQ(notifier->permissionRequests, 1);

    // Waiting for the new status first gives the empty list below its meaning: the poll has been
    // taken in and still raised no notice. Each patch also moves updatedAt ten seconds on, because
    // records older than the stored one are ignored.
    patchRun(created.id, {{"status", "running"}, {"updatedAt", "2026-01-01T00:00:10Z"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher->watched(created.id)->status == RunStatus::running; }, kCloudTestWait));
    EXPECT_TRUE(notifier->notices.empty());

    patchRun(created.id, {{"status", "awaiting_approval"},
                          {"pendingApproval", {{"id", "a1"}, {"title", "Push to main"}}},
                          {"updatedAt", "2026-01-01T00:00:20Z"}});
    ASSERT_TRUE(waitForNotices(1));
    EXPECT_EQ(notifier->notices[0], (CloudRunNotice{created.id, RunStatus::awaitingApproval, "demo/repo",
                                                    QStringLiteral("Push to main"), std::nullopt, false}));

    // Setting pendingApproval to null removes the title, so the failure notice carries the error
    // text and no title.
    patchRun(created.id, {{"status", "failed"},
                          {"error", "tests broke"},
                          {"pendingApproval", nullptr},
                          {"updatedAt", "2026-01-01T00:00:30Z"}});
    ASSERT_TRUE(waitForNotices(2));
    EXPECT_EQ(notifier->notices[1], (CloudRunNotice{created.id, RunStatus::failed, "demo/repo", std::nullopt,
                                                    QStringLiteral("tests broke"), false}));
    // No active run is left: polling ends by itself and nothing is asked for any more.
    ASSERT_TRUE(waitUntilIdle());
    hooks.clearRequests();
    // The copy from creation still says queued, yet watching it again neither restarts polling nor
    // adds a notice. Only the permission request is repeated, which takes the count from 1 to 2.
    watcher->watch(created);
    EXPECT_FALSE(watcher->isPolling());
    EXPECT_EQ(notifier->permissionRequests, 2);
    EXPECT_EQ(notifier->notices.size(), 2u);
}

TEST_F(CloudRunWatcherTest, RecordsOnlyChangesOfWatchedRunsAndStaysQuietAboutTheShownRun) {
    // A record for an id that was not passed to watch() is dropped and does not begin watching it.
    watcher->record("run-x", RunStatus::failed, {}, {}, {}, {});
    EXPECT_FALSE(watcher->watched("run-x"));

    watcher->watch(runWith(RunStatus::running));
    // Three calls, one notice: the first moves the run from running to awaiting approval, the
    // second repeats that state, and the third has an unknown status and changes neither status
    // nor repo.
    watcher->record("run-x", RunStatus::awaitingApproval, {}, QStringLiteral("Deploy"), {}, {});
    watcher->record("run-x", RunStatus::awaitingApproval, {}, QStringLiteral("Deploy"), {}, {});
    watcher->record("run-x", RunStatus::unknown, QStringLiteral("other/repo"), {}, {}, {});
    ASSERT_EQ(notifier->notices.size(), 1u);
    EXPECT_EQ(watcher->watched("run-x")->status, RunStatus::awaitingApproval);
    EXPECT_EQ(watcher->watched("run-x")->repo, "acme/app");

    // Looking at the run with the app in front: no notice; in the background, or another run shown: one.
    struct Case {
        bool appActive;
        std::optional<QString> visible;
        bool notified;
    };
    const std::vector<Case> cases{{true, QStringLiteral("run-x"), false},
                                  {false, QStringLiteral("run-x"), true},
                                  {true, QStringLiteral("run-y"), true}};
    // Every round first goes back to running, which raises no notice, so that succeeded is a real
    // change again. Without that step the second round would find the run already succeeded and
    // stay quiet for the wrong reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.visible->toStdString() + (c.appActive ? " active" : " background"));
        notifier->notices.clear();
        notifier->appActive = c.appActive;
        watcher->setVisibleRunId(*c.visible);
        watcher->record("run-x", RunStatus::running, {}, {}, {}, {});
        watcher->record("run-x", RunStatus::succeeded, {}, {}, {}, true);
        EXPECT_EQ(notifier->notices.size(), c.notified ? 1u : 0u);
        EXPECT_TRUE(watcher->watched("run-x")->hasPullRequest);
    }
    // Clearing works only for the id that is shown. The last case left run-y visible, so clearing
    // run-z changes nothing; a late call for one run cannot wipe out another that was shown since.
    watcher->clearVisibleRunId(QStringLiteral("run-z"));
    EXPECT_EQ(watcher->visibleRunId(), QStringLiteral("run-y"));
    watcher->clearVisibleRunId(QStringLiteral("run-y"));
    EXPECT_FALSE(watcher->visibleRunId());
}

TEST_F(CloudRunWatcherTest, AnOlderRecordNeverTakesAFinishedRunBack) {
    watcher->watch(runWith(RunStatus::running, QStringLiteral("2026-01-01T00:00:00Z")));
    CloudRun finished = runWith(RunStatus::succeeded, QStringLiteral("2026-01-01T00:05:00Z"));
    finished.prUrl = QStringLiteral("https://github.com/acme/app/pull/2");
    watcher->update(finished);
    ASSERT_EQ(notifier->notices.size(), 1u);
    EXPECT_TRUE(notifier->notices[0].hasPullRequest);

    // A reply that was overtaken arrives late, then the newest again.
    watcher->update(runWith(RunStatus::running, QStringLiteral("2026-01-01T00:04:59.500Z")));
    // The late reply is half a second older than the stored 00:05:00, so neither its status nor
    // its missing pull request is taken over. Sending the finished record again has the same time
    // and status and adds no notice.
    EXPECT_EQ(watcher->watched("run-x")->status, RunStatus::succeeded);
    EXPECT_TRUE(watcher->watched("run-x")->hasPullRequest);
    watcher->update(finished);
    EXPECT_EQ(notifier->notices.size(), 1u);

    // A newer record of a run that went on (a follow-up) is taken, and so is one without a time.
    watcher->update(runWith(RunStatus::running, QStringLiteral("2026-01-01T00:06:00Z")));
    // A newer record replaces the pull request flag too: this one has no prUrl, so the flag falls
    // back to false.
    EXPECT_EQ(watcher->watched("run-x")->status, RunStatus::running);
    EXPECT_FALSE(watcher->watched("run-x")->hasPullRequest);
    // Without updatedAt there is nothing to compare, so the record applies. Its stopped status
    // makes the second notice, after the one for succeeded; running in between made none.
    CloudRun untimed = runWith(RunStatus::stopped);
    untimed.updatedAt.reset();
    watcher->update(untimed);
    EXPECT_EQ(notifier->notices.size(), 2u);
}

TEST_F(CloudRunWatcherTest, StopsPollingARunTheServiceRefuses) {
    for (const int status : {401, 403, 404}) {
        SCOPED_TRACE(status);
        watcher->reset();
        CloudRun gone = runWith(RunStatus::queued);
        gone.id = QStringLiteral("gone-%1").arg(status);
        // The refusal is queued before watch(), so the first poll is the one that meets it.
        hooks.respondNext("GET", "/api/agent/cloud/runs/" + gone.id.toStdString(), status, R"({"message":"no"})");
        watcher->watch(gone);
        ASSERT_TRUE(watcher->isPolling());
        ASSERT_TRUE(waitUntilIdle());
        // A refused run stays watched with its last known status and only loses its polled mark.
        // The single request shows that it was not tried again.
        EXPECT_FALSE(watcher->watched(gone.id)->polled);
        EXPECT_EQ(watcher->watched(gone.id)->status, RunStatus::queued);
        EXPECT_EQ(hooks.requests("GET", "/api/agent/cloud/runs/" + gone.id.toStdString()).size(), 1u);
    }
}

TEST_F(CloudRunWatcherTest, AFailedPollIsTriedAgainAndSignOutForgetsEverything) {
    const CloudRun created = createRun();
    const std::string path = "/api/agent/cloud/runs/" + created.id.toStdString();
    // Just one reply fails. A second request on the same path therefore proves that the loop went
    // on after the 500.
    hooks.respondNext("GET", path, 500, R"({"message":"busy"})");
    watcher->watch(created);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hooks.requests("GET", path).size() >= 2; }, kCloudTestWait));
    EXPECT_TRUE(watcher->isPolling());

    // The spy is made after polling began, so its one signal belongs to reset().
    QSignalSpy polling(watcher.get(), &CloudRunWatcher::pollingChanged);
    watcher->reset();
    EXPECT_FALSE(watcher->isPolling());
    EXPECT_EQ(polling.size(), 1);
    EXPECT_FALSE(watcher->watched(created.id));
    // Signed in again: a run is watched afresh, and the old loop winding down leaves the new one alone.
    watcher->watch(created);
    // The event loop has not run since reset(), so the new polling starts before the old loop
    // could finish. If the old one cleared shared state on its way out, the stopped status below
    // would not arrive.
    EXPECT_TRUE(watcher->isPolling());
    patchRun(created.id, {{"status", "stopped"}, {"updatedAt", "2026-01-01T00:09:00Z"}});
    ASSERT_TRUE(waitForNotices(1));
    EXPECT_EQ(notifier->notices[0].status, RunStatus::stopped);
    ASSERT_TRUE(waitUntilIdle());
}

} // namespace
} // namespace quorlai::test
