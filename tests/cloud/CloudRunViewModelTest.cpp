#include "CloudFixture.h"
#include "cloud/CloudRunViewModel.h"
#include "cloud/CloudRunWatcher.h"

#include <QSignalSpy>
#include <QTest>

namespace quorlai::test {
namespace {

// Builds events for ingest, which lets a test change the timeline without a stream.
RunEvent event(qint64 seq, const QString& type, JSONValue::Object payload = {}) {
    return RunEvent{seq, type, JSONValue(std::move(payload)), std::nullopt};
}

class CloudRunViewModelTest : public CloudServiceTest {
protected:
    // The base has to run first: it creates the service that the watcher is given.
    void SetUp() override {
        CloudServiceTest::SetUp();
        // The watcher's own polling stays out of the way of the requests counted here.
        watcher = std::make_unique<CloudRunWatcher>(*service, std::chrono::hours(1));
        watcher->setNotifier(notifier);
    }
    void TearDown() override { watcher->reset(); }

    // Passing a run gives the model a record to show from the start; without one it has to fetch
    // it.
    std::unique_ptr<CloudRunViewModel> model(const QString& runId, std::optional<CloudRun> run = std::nullopt) {
        return std::make_unique<CloudRunViewModel>(runId, std::move(run), *service, *watcher, timing);
    }

    // Returns false when the model is still following after the time limit, so callers assert on
    // the result before they look at the state. qWaitFor keeps the event loop running, which the
    // model needs to make progress.
    static bool followToTheEnd(CloudRunViewModel& vm) {
        vm.follow();
        return QTest::qWaitFor([&] { return !vm.isFollowing(); }, kCloudTestWait);
    }

    // The event requests of a run: its streams or its pages.
    std::vector<std::string> eventQueries(const QString& runId, bool streams) {
        std::vector<std::string> queries;
        for (const auto& request : hooks.requests("GET", "/api/agent/cloud/runs/" + runId.toStdString() + "/events")) {
            // Streams and pages use the same path, so only the Accept header tells them apart.
            const bool isStream = ServiceHooks::header(request, "Accept") == "text/event-stream";
            if (isStream == streams)
                queries.push_back(request.value("query", ""));
        }
        return queries;
    }

    void fault(const nlohmann::json& body) { hooks.call("POST", "/__test/cloud/stream-fault", body); }

    // The short delays keep retries and polling quick. The final 3 agrees with the three failed
    // streams after which the test for failing streams expects polling.
    CloudRunViewModel::Timing timing{std::chrono::milliseconds(20), std::chrono::milliseconds(10),
                                     std::chrono::milliseconds(80), 3};
    // Shared with the watcher, so the test can go on reading the notices that the watcher records.
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::unique_ptr<CloudRunWatcher> watcher;
};

TEST_F(CloudRunViewModelTest, FollowsTheStreamToItsEndAndAnnouncesEachChangeOnce) {
    const CloudRun created = createRun();
    auto vm = model(created.id);
    QSignalSpy polling(vm.get(), &CloudRunViewModel::isPollingChanged);
    vm->follow();
    // A second call while already following must change nothing; the single "after=0" stream
    // checked below proves it.
    vm->follow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isFollowing(); }, kCloudTestWait));

    EXPECT_EQ(vm->timeline().lastSeq, 15);
    EXPECT_TRUE(vm->timeline().done);
    EXPECT_EQ(vm->status(), RunStatus::succeeded);
    ASSERT_TRUE(vm->run());
    EXPECT_EQ(vm->run()->status, RunStatus::succeeded);
    EXPECT_EQ(vm->pullRequestAction(), PullRequestAction::view(QUrl("https://github.com/demo/repo/pull/1")));
    EXPECT_FALSE(vm->errorMessage());
    EXPECT_EQ(eventQueries(created.id, true), std::vector<std::string>{"after=0"});
    EXPECT_TRUE(eventQueries(created.id, false).empty());
    // The stream sufficed, so the model never entered polling, not even briefly.
    EXPECT_EQ(polling.size(), 0);

    // Folded statuses and fetched records both reach the watcher; each change is announced once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier->notices.size() >= 2; }, kCloudTestWait));
    // The wait above ends at two or more notices, so the exact count is checked separately to
    // catch a repeated one.
    EXPECT_EQ(notifier->notices.size(), 2u);
    EXPECT_EQ(notifier->notices[0].status, RunStatus::awaitingApproval);
    EXPECT_EQ(notifier->notices[1].status, RunStatus::succeeded);
    EXPECT_TRUE(notifier->notices[1].hasPullRequest);

    // Following again fetches the run and streams from the last event.
    ASSERT_TRUE(followToTheEnd(*vm));
    EXPECT_EQ(eventQueries(created.id, true), (std::vector<std::string>{"after=0", "after=15"}));
}

TEST_F(CloudRunViewModelTest, ACutOrSilentStreamIsReopenedAfterItsLastEvent) {
    // Long enough that a slow first reply under load is not taken for a silent stream.
    service->setStreamIdleTimeout(std::chrono::milliseconds(1500));
    struct Case {
        nlohmann::json fault;
        std::string resumedFrom;
    };
    // "cut" closes the stream after the given number of events, while "hold" leaves it open and
    // silent until the idle timeout ends it. In the last case two streams break before any event,
    // so the second request still asks for "after=0".
    const std::vector<Case> cases{{{{"cut", true}, {"cutAfter", 5}}, "after=5"},
                                  {{{"hold", true}, {"cutAfter", 4}}, "after=4"},
                                  {{{"cut", true}, {"cutAfter", 0}, {"times", 2}}, "after=0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        const CloudRun created = createRun();
        fault(c.fault);
        auto vm = model(created.id);
        ASSERT_TRUE(followToTheEnd(*vm));
        EXPECT_EQ(vm->timeline().lastSeq, 15);
        const auto streams = eventQueries(created.id, true);
        // The last case needs a third stream, hence at least two; the entry at index 1 is the
        // first reopening.
        ASSERT_GE(streams.size(), 2u);
        EXPECT_EQ(streams[1], c.resumedFrom);
        EXPECT_TRUE(eventQueries(created.id, false).empty());
        EXPECT_FALSE(vm->errorMessage());
    }
}

TEST_F(CloudRunViewModelTest, StreamsThatKeepFailingGiveWayToPolling) {
    const CloudRun created = createRun();
    // Three silent streams use up the attempts, so the model must fetch the events as pages.
    fault({{"silent", true}, {"times", 3}});
    auto vm = model(created.id);
    QSignalSpy polling(vm.get(), &CloudRunViewModel::isPollingChanged);
    ASSERT_TRUE(followToTheEnd(*vm));
    EXPECT_EQ(eventQueries(created.id, true).size(), 3u);
    // No event had arrived by then, so the page starts at 0, and one page is enough to finish the
    // run.
    EXPECT_EQ(eventQueries(created.id, false), std::vector<std::string>{"after=0"});
    // One change for entering polling and one for leaving it.
    EXPECT_EQ(polling.size(), 2);
    EXPECT_FALSE(vm->isPolling());
    EXPECT_TRUE(vm->timeline().done);
    EXPECT_EQ(vm->run()->status, RunStatus::succeeded);
    EXPECT_FALSE(vm->errorMessage());
}

TEST_F(CloudRunViewModelTest, RefusalsAreShownAndEndFollowing) {
    struct Case {
        std::vector<int> eventReplies; // the stream's, then the pages'
        QString shown;
    };
    // A 401, 403 or 404 on the stream ends following without a retry or a page. A 500 moves on to
    // polling, where a 502 is tried again but a 401 or 404 ends it. The 404 of a page shows the
    // server's own message, unlike the 404 of the stream.
    const std::vector<Case> cases{
        {{401}, "Unauthorized. Please log in again."},
        {{404}, "This run was not found."},
        {{403}, "You do not have access to this run."},
        {{500, 401}, "Unauthorized. Please log in again."},
        {{500, 502, 404}, "Server error (404): gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        const CloudRun created = createRun();
        for (const int status : c.eventReplies)
            hooks.respondNext("GET", "/api/agent/cloud/runs/" + created.id.toStdString() + "/events", status,
                              R"({"message":"gone"})");
        auto vm = model(created.id);
        ASSERT_TRUE(followToTheEnd(*vm));
        EXPECT_EQ(vm->errorMessage(), c.shown);
        EXPECT_FALSE(vm->isPolling());
        EXPECT_EQ(eventQueries(created.id, true).size(), 1u);
        // The first reply went to the stream and each further one to a page, so {500, 502, 404}
        // means two page requests.
        EXPECT_EQ(eventQueries(created.id, false).size(), c.eventReplies.size() - 1);
        EXPECT_EQ(vm->timeline().lastSeq, 0);
    }
}

TEST_F(CloudRunViewModelTest, AnEventTooLargeForTheStreamIsExplainedAndPolled) {
    const CloudRun created = createRun();
    // One byte over the limit is the smallest line that must be rejected.
    fault({{"longLine", CloudService::maxStreamLineBytes + 1}});
    auto vm = model(created.id);
    ASSERT_TRUE(followToTheEnd(*vm));
    // The explanation stays visible even though polling then delivers all the events.
    EXPECT_EQ(vm->errorMessage(), "The run sent an event too large to show.");
    EXPECT_EQ(eventQueries(created.id, false), std::vector<std::string>{"after=0"});
    EXPECT_EQ(vm->timeline().lastSeq, 15);
}

TEST_F(CloudRunViewModelTest, FollowingEndsWithItsScreenAndALateFollowerClearsOnlyItself) {
    const CloudRun created = createRun();
    // Both streams deliver two events and then fall silent, so the first stops at sequence 2 and
    // the second at 4.
    fault({{"hold", true}, {"cutAfter", 2}, {"times", 2}});
    auto vm = model(created.id);
    vm->follow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timeline().lastSeq == 2; }, kCloudTestWait));

    vm->stopFollowing();
    EXPECT_FALSE(vm->isFollowing());
    // Started straight after the stop, while the first follower may still be winding down. Its
    // clean-up must not reset the state that now belongs to the second.
    vm->follow();
    // The second stream's events come after the first follower has wound down; the second still follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timeline().lastSeq == 4; }, kCloudTestWait));
    EXPECT_TRUE(vm->isFollowing());
    EXPECT_EQ(eventQueries(created.id, true), (std::vector<std::string>{"after=0", "after=2"}));
    vm->stopFollowing();

    // Polling ends with the screen too.
    hooks.respondNext("GET", "/api/agent/cloud/runs/" + created.id.toStdString() + "/events", 500, "{}");
    // The first failure hits the stream and starts polling. This one hits the first page, so
    // polling has to continue instead of finishing the run at once.
    hooks.respondNext("GET", "/api/agent/cloud/runs/" + created.id.toStdString() + "/events", 500, "{}");
    vm->follow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isPolling() && !eventQueries(created.id, false).empty(); }, kCloudTestWait));
    vm->stopFollowing();
    EXPECT_FALSE(vm->isPolling());
    EXPECT_FALSE(vm->isFollowing());
    // The first page may have been applied before the stop; nothing after it is.
    const int seqAtStop = vm->timeline().lastSeq;
    // Counted after the stop. The other model reads from a stream, so any additional page request
    // could only come from the stopped one.
    const std::size_t pages = eventQueries(created.id, false).size();
    // A fresh model of the run follows it to its end meanwhile; the stopped one asked for nothing more.
    auto other = model(created.id);
    ASSERT_TRUE(followToTheEnd(*other));
    EXPECT_EQ(eventQueries(created.id, false).size(), pages);
    EXPECT_EQ(vm->timeline().lastSeq, seqAtStop);
}

TEST_F(CloudRunViewModelTest, AnOlderRecordNeverReplacesTheShownRun) {
    const CloudRun created = createRun();
    CloudRun shown = created;
    // The shown record is newer but already finished, which lets the test tell whether time or
    // status decides.
    shown.status = RunStatus::succeeded;
    shown.updatedAt = QStringLiteral("2026-01-01T00:05:00Z");
    auto vm = model(created.id, shown);
    const std::string path = "/api/agent/cloud/runs/" + created.id.toStdString();
    hooks.respondNext("GET", path, 200,
                      R"({"data":{"id":")" + created.id.toStdString() +
                          R"(","status":"running","updatedAt":"2026-01-01T00:04:00Z"}})");
    run(vm->refresh());
    // The reply is from 00:04, the shown record from 00:05, so the reply is ignored.
    EXPECT_EQ(vm->run()->status, RunStatus::succeeded);
    hooks.respondNext("GET", path, 200,
                      R"({"data":{"id":")" + created.id.toStdString() +
                          R"(","status":"running","updatedAt":"2026-01-01T00:06:00Z"}})");
    run(vm->refresh());
    // 00:06 is later than 00:05, so this record is taken even though it leads from succeeded back
    // to running.
    EXPECT_EQ(vm->run()->status, RunStatus::running);
    // A failed fetch leaves the shown run and the error text as they were.
    hooks.respondNext("GET", path, 500, R"({"message":"busy"})");
    run(vm->refresh());
    EXPECT_EQ(vm->run()->status, RunStatus::running);
    EXPECT_FALSE(vm->errorMessage());
}

TEST_F(CloudRunViewModelTest, ADecisionAnswersOnlyTheApprovalTheUserSaw) {
    const CloudRun created = createRun();
    CloudRun waiting = created;
    waiting.pendingApproval = PendingApproval{QStringLiteral("appr-1"), QStringLiteral("command"),
                                              QStringLiteral("Run tests"), std::nullopt};
    auto vm = model(created.id, waiting);
    const std::string approvals = "/api/agent/cloud/runs/" + created.id.toStdString() + "/approvals/";

    // The id differs from the waiting appr-1, so no request may go out.
    run(vm->decide(QStringLiteral("appr-0"), true));
    run(vm->decide(QStringLiteral("appr-1"), false));
    std::vector<nlohmann::json> sent;
    // Other posts, such as the one that created the run, are recorded too. rfind with position 0
    // tests whether the path begins with the approvals path.
    for (const auto& r : hooks.requests("POST"))
        if (r.value("path", "").rfind(approvals, 0) == 0)
            sent.push_back(r);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], approvals + "appr-1");
    EXPECT_EQ(nlohmann::json::parse(sent[0].value("body", "{}"))["decision"], "deny");
    EXPECT_FALSE(vm->isBusy());

    // Once events are folded the timeline alone names the waiting approval.
    vm->ingest({event(1, "approval_requested", {{"approvalId", JSONValue(QStringLiteral("appr-2"))},
                                                {"title", JSONValue(QStringLiteral("Push"))}})});
    ASSERT_TRUE(vm->pendingApproval());
    EXPECT_EQ(vm->pendingApproval()->id, "appr-2");
    // appr-1 still stands in the run record, but the timeline now names appr-2, so an answer to
    // the older approval is dropped.
    run(vm->decide(QStringLiteral("appr-1"), true));
    vm->ingest({event(2, "approval_resolved", {{"approvalId", JSONValue(QStringLiteral("appr-2"))}})});
    EXPECT_FALSE(vm->pendingApproval());
    run(vm->decide(QStringLiteral("appr-2"), true));
    std::size_t decisions = 0;
    for (const auto& r : hooks.requests("POST"))
        decisions += r.value("path", "").rfind(approvals, 0) == 0;
    // Still the one decision from the start: neither the outdated id nor the resolved one was
    // sent.
    EXPECT_EQ(decisions, 1u);
}

TEST_F(CloudRunViewModelTest, FollowUpsAreTrimmedLimitedAndFollowedAgain) {
    const CloudRun created = createRun();
    auto vm = model(created.id);
    ASSERT_TRUE(followToTheEnd(*vm));
    ASSERT_TRUE(vm->timeline().done);
    // One visible character made of two UTF-16 units. Repeated 20000 times it has a size of 40000,
    // so it fits the limit only if characters are counted instead of units.
    const QString combining = QStringLiteral("e\u0301");
    struct Case {
        QString text;
        bool sent;
    };
    // Blank text is refused, and so is one character over the limit of 20000. The last text has
    // exactly 20000 once the blanks around it are trimmed, which shows that trimming comes before
    // counting.
    const std::vector<Case> cases{{QStringLiteral(" \n\t \n"), false},
                                  {QString(20001, u'a'), false},
                                  {QStringLiteral("\n ") + combining.repeated(20000) + QStringLiteral(" \n"), true}};
    const std::string messages = "/api/agent/cloud/runs/" + created.id.toStdString() + "/messages";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        // Each case counts its own requests. The last clearing also removes the streams of the
        // first follow, so only "after=15" is left at the end.
        hooks.clearRequests();
        EXPECT_EQ(run(vm->sendFollowUp(c.text)), c.sent);
        const auto sent = hooks.requests("POST", messages);
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        EXPECT_FALSE(vm->errorMessage());
    }
    // Accepted: the run is followed again from its last event and shows the message.
    EXPECT_FALSE(vm->timeline().done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->timeline().lastSeq == 16 && !vm->isFollowing(); }, kCloudTestWait));
    EXPECT_EQ(eventQueries(created.id, true), std::vector<std::string>{"after=15"});
}

TEST_F(CloudRunViewModelTest, PullRequestActionOffersOnlyWebAddresses) {
    struct Case {
        RunStatus status;
        qint64 files;
        std::optional<QString> prUrl;
        PullRequestAction expected;
    };
    const QUrl pull("https://github.com/a/b/pull/1");
    // A web address is offered for viewing whatever the status or file count. Any other address is
    // treated as if there were none: then a run that has ended with changed files offers to open a
    // pull request, and a running one or one without files offers nothing.
    const std::vector<Case> cases{
        {RunStatus::succeeded, 0, std::nullopt, PullRequestAction::none()},
        {RunStatus::succeeded, 3, std::nullopt, PullRequestAction::open()},
        {RunStatus::running, 3, std::nullopt, PullRequestAction::none()},
        {RunStatus::running, 0, pull.toString(), PullRequestAction::view(pull)},
        {RunStatus::failed, 3, QStringLiteral("javascript:alert(1)"), PullRequestAction::open()},
        {RunStatus::running, 3, QStringLiteral("file:///etc/passwd"), PullRequestAction::none()},
        {RunStatus::stopped, 1, QString(), PullRequestAction::open()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prUrl.value_or("-").toStdString() + " " + rawValue(c.status).toStdString());
        CloudRun r;
        r.id = QStringLiteral("r");
        r.status = c.status;
        r.diffStat = DiffStat{c.files, 1, 1};
        r.prUrl = c.prUrl;
        auto vm = model(r.id, r);
        EXPECT_EQ(vm->pullRequestAction(), c.expected);
    }
}

TEST_F(CloudRunViewModelTest, OpeningAPullRequestReturnsOnlyAWebAddress) {
    const CloudRun created = createRun();
    auto vm = model(created.id);
    EXPECT_EQ(run(vm->openPullRequest()), QUrl("https://github.com/demo/repo/pull/1"));
    EXPECT_EQ(vm->timeline().prNumber, 1);

    const std::string path = "/api/agent/cloud/runs/" + created.id.toStdString() + "/pull-request";
    // The custom delimiter is needed because the text contains a closing bracket followed by a
    // quote, which would end a plain raw string early.
    hooks.respondNext("POST", path, 200, R"j({"data":{"prUrl":"javascript:alert(1)","prNumber":2}})j");
    EXPECT_EQ(run(vm->openPullRequest()), std::nullopt);
    // The address is kept as it was received, but it is neither returned to the caller nor offered
    // for viewing.
    EXPECT_EQ(vm->prURL(), "javascript:alert(1)");
    EXPECT_EQ(vm->timeline().prNumber, 2);
    EXPECT_NE(vm->pullRequestAction().kind, PullRequestAction::Kind::view);

    hooks.respondNext("POST", path, 500, R"({"message":"busy"})");
    EXPECT_EQ(run(vm->openPullRequest()), std::nullopt);
    EXPECT_EQ(vm->errorMessage(), "Server error (500): busy");
    EXPECT_FALSE(vm->isBusy());
    // A failed request leaves the address from the earlier reply in place and only sets the error
    // text.
    EXPECT_EQ(vm->prURL(), "javascript:alert(1)");

    // The next action clears the text; a stop reply becomes the run.
    run(vm->stop());
    EXPECT_FALSE(vm->errorMessage());
    EXPECT_EQ(vm->run()->status, RunStatus::stopped);
}

} // namespace
} // namespace quorlai::test
