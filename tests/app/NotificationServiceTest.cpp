/*
 * Checks the texts, identifiers and click handling of desktop notifications, for approvals that
 * wait in a coding session and for cloud runs that change status. The text tests call static
 * functions, while the fixture tests post through a real D-Bus notification center to a test
 * server and read back what it received. Posting is asynchronous, so a test waits for the server
 * before it looks at the posts. Clicks go the other way: the server invokes an action, and the
 * service answers with signals that tests record or connect to a CloudNavigation.
 */
#include "app/NotificationService.h"

#include "cloud/CloudNavigation.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/TestNotificationServer.h"
#include "start/UserDefaults.h"
#include "support/TestUtil.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace quorlai;
using test::TestNotificationServer;

namespace {

// Keeps the warnings logged while it lives.
class LogCapture {
public:
    // Qt takes a plain function pointer as its message handler, so the lambda captures nothing and
    // finds its object through current(). That pointer is set before the handler is installed,
    // because a message may arrive at once. Messages of each type are kept, and they are not
    // passed on to the previous handler.
    LogCapture() {
        current() = this;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            current()->lines.append(message);
        });
    }
    // The reverse order of the constructor: the old handler is back before the pointer becomes
    // null, so no message handled here meets a null pointer. Just one capture may live at a time,
    // since a second would take over the pointer and leave it null at its end.
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    QStringList lines;

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    QtMessageHandler m_previous;
};

// A notice for run-1 with no approval title, no error and no pull request; tests fill in those
// fields where they matter.
CloudRunNotice notice(RunStatus status, const QString& repo = QStringLiteral("acme/app")) {
    return CloudRunNotice{QStringLiteral("run-1"), status, repo, std::nullopt, std::nullopt, false};
}

class NotificationServiceTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the service already exists when the server starts. A
    // server that fails to start ends the test here and not in a later timeout.
    void SetUp() override {
        UserDefaults::useTemporaryFileForTesting();
        ASSERT_TRUE(server.start());
    }

    // Waits until the server has been asked `count` times.
    bool waitForPosts(std::size_t count) {
        // Accepts more posts than asked for, so it cannot show that there were no extra ones.
        // Tests that need an exact number make a round trip to the server afterwards and then
        // check the size.
        return QTest::qWaitFor([&] { return server.notifications().size() >= count; }, 5000);
    }

    // Members are built from top to bottom and destroyed in reverse: the server outlives the
    // service, and appActive is set before the service gets the callback that reads it.
    TestNotificationServer server;
    bool appActive = false;
    NotificationService service{std::make_shared<DBusNotificationCenter>(), [this] { return appActive; }};
    const QUuid sessionId = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
};

} // namespace

TEST(NotificationTextsTest, ApprovalBodiesByKind) {
    EXPECT_EQ(NotificationService::approvalBody(ApprovalRequest::writeFile(QStringLiteral("src/a.cpp"), {})),
              QStringLiteral("Approve changes to src/a.cpp."));
    EXPECT_EQ(
        NotificationService::approvalBody(ApprovalRequest::runCommand(QStringLiteral("make -j3"), {}, {})),
        QStringLiteral("Approve running: make -j3"));
    // Invisible characters in a tool or server name are written out as their code points, so
    // U+200D after create_issue becomes visible text in place of vanishing.
    EXPECT_EQ(NotificationService::approvalBody(ApprovalRequest::mcp(
                  QStringLiteral("git\u2066hub"), QStringLiteral("create_issue\u200D"), {})),
              QStringLiteral("Approve calling create_issue<U+200D> on MCP server git<U+2066>hub."));
    EXPECT_EQ(
        NotificationService::approvalBody(ApprovalRequest::unsandboxedCommand(QStringLiteral("ls"), {}, {})),
        QStringLiteral("Approve running outside the sandbox: ls"));
}

TEST(NotificationTextsTest, IdentifiersNameTheSessionAndTheRunStatus) {
    const QUuid id = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    // The session id appears in upper case and without braces. The request is not part of the
    // identifier, so approvals of one session share it.
    EXPECT_EQ(NotificationService::approvalIdentifier(id),
              QStringLiteral("coding-approval-0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // The status is part of the identifier: the same run in another status gets another one, while
    // a repeated status gives the same one again.
    EXPECT_EQ(NotificationService::cloudRunIdentifier(notice(RunStatus::awaitingApproval)),
              QStringLiteral("cloud-run-run-1-awaiting_approval"));
    EXPECT_EQ(NotificationService::cloudRunIdentifier(notice(RunStatus::budgetExceeded)),
              QStringLiteral("cloud-run-run-1-budget_exceeded"));
}

TEST(NotificationTextsTest, CloudRunTextsByStatus) {
    using Texts = NotificationService::Texts;
    // Longer than a title allows: the last case expects the repository name cut to 80 characters.
    const QString hundred(100, u'r');
    struct Case {
        CloudRunNotice notice;
        std::optional<Texts> expected;
    };
    CloudRunNotice withPullRequest = notice(RunStatus::succeeded);
    withPullRequest.hasPullRequest = true;
    CloudRunNotice failedWithError = notice(RunStatus::failed);
    failedWithError.error = QStringLiteral("  tests broke\n");
    CloudRunNotice approval = notice(RunStatus::awaitingApproval);
    approval.approvalTitle = QStringLiteral(" Push to main ");
    CloudRunNotice blankApproval = notice(RunStatus::awaitingApproval);
    blankApproval.approvalTitle = QStringLiteral("   ");
    // Statuses that need no attention have no texts. Texts from outside are trimmed, and a blank
    // one falls back to fixed words: "   " as approval title gives "Needs approval", and a blank
    // repository gives "Cloud task". The error "  tests broke\n" becomes "Failed: tests broke",
    // and without an error the body is just "Failed."
    const std::vector<Case> cases{
        {notice(RunStatus::queued), std::nullopt},
        {notice(RunStatus::provisioning), std::nullopt},
        {notice(RunStatus::running), std::nullopt},
        {notice(RunStatus::unknown), std::nullopt},
        {approval, Texts{"Approval needed", "acme/app: Push to main"}},
        {blankApproval, Texts{"Approval needed", "acme/app: Needs approval"}},
        {notice(RunStatus::succeeded), Texts{"acme/app: Succeeded", "Finished."}},
        {withPullRequest, Texts{"acme/app: Succeeded", "Finished. A pull request is ready."}},
        {notice(RunStatus::failed), Texts{"acme/app: Failed", "Failed."}},
        {failedWithError, Texts{"acme/app: Failed", "Failed: tests broke"}},
        {notice(RunStatus::stopped), Texts{"acme/app: Stopped", "Stopped."}},
        {notice(RunStatus::budgetExceeded),
         Texts{"acme/app: Budget reached", "Stopped at its credit budget."}},
        {notice(RunStatus::stopped, QStringLiteral(" \n ")), Texts{"Cloud task: Stopped", "Stopped."}},
        {notice(RunStatus::succeeded, hundred), Texts{QString(80, u'r') + ": Succeeded", "Finished."}},
    };
    for (const Case& c : cases) {
        // The repository name is shortened so that the case with a hundred letters keeps its trace
        // readable.
        SCOPED_TRACE(rawValue(c.notice.status).toStdString() + " " + c.notice.repo.left(12).toStdString());
        const auto texts = NotificationService::cloudRunTexts(c.notice);
        // Stops at a mismatch, because the lines below read the expected texts as soon as there
        // are actual ones.
        ASSERT_EQ(texts.has_value(), c.expected.has_value());
        if (texts) {
            EXPECT_EQ(texts->title, c.expected->title);
            EXPECT_EQ(texts->body, c.expected->body);
        }
    }
}

TEST_F(NotificationServiceTest, ApprovalNotificationShowsTheSessionAndEscapesOutsideText) {
    // Hidden characters show as the approval sheet shows them: an override cannot turn
    // "rm -rf ~ #sh.eman" into something harmless-looking, nor a zero-width space hide in a name.
    service.postApprovalNotification(
        sessionId, QStringLiteral("Fix <tests>"), QStringLiteral("app"),
        ApprovalRequest::runCommand(QStringLiteral("rm -rf build && ma\u200Bke \u202Ehs.eman"), {}, {}));
    ASSERT_TRUE(waitForPosts(1));
    const auto& posted = server.notifications()[0];
    EXPECT_EQ(posted.summary, QStringLiteral("QuorlAI needs your approval"));
    // Two steps show here, and their order matters. Hidden characters first become <U+200B> and
    // <U+202E>, then the whole body is escaped for markup, which turns those brackets into &lt;
    // and &gt; as well. The other way round, the new brackets would reach the server as tags.
    EXPECT_EQ(posted.body,
              QStringLiteral("Fix &lt;tests&gt; \u00B7 app\nApprove running: rm -rf build &amp;&amp; "
                             "ma&lt;U+200B&gt;ke &lt;U+202E&gt;hs.eman"));
}

TEST_F(NotificationServiceTest, OneNotificationPerWaitingApprovalAndNoneWhileTheAppIsActive) {
    const ApprovalRequest first = ApprovalRequest::writeFile(QStringLiteral("a.txt"), {});
    const ApprovalRequest second = ApprovalRequest::writeFile(QStringLiteral("b.txt"), {});

    // A post skipped because the app is active must not be remembered as done, or the same request
    // could not be posted two lines further down.
    appActive = true;
    service.postApprovalNotification(sessionId, QStringLiteral("S"), QStringLiteral("p"), first);
    appActive = false;
    service.postApprovalNotification(sessionId, QStringLiteral("S"), QStringLiteral("p"), first);
    // The event loop has not run since the previous call, so the repeat is dropped while the first
    // post may still be under way.
    service.postApprovalNotification(sessionId, QStringLiteral("S"), QStringLiteral("p"), first);
    ASSERT_TRUE(waitForPosts(1));
    // The same request once more, now that the server has it: still no new notification. Only the
    // second request adds one.
    service.postApprovalNotification(sessionId, QStringLiteral("S"), QStringLiteral("p"), first);
    service.postApprovalNotification(sessionId, QStringLiteral("S"), QStringLiteral("p"), second);
    ASSERT_TRUE(waitForPosts(2));
    // waitForPosts returns as soon as two posts are there. The round trip gives a surplus third
    // one time to arrive before the size is checked.
    test::run(TestNotificationServer::roundTrip());

    const auto& posted = server.notifications();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(posted[0].body.endsWith(QStringLiteral("Approve changes to a.txt.")));
    // The session's next approval replaces its earlier notification.
    EXPECT_EQ(posted[1].replacesId, posted[0].id);
    EXPECT_TRUE(posted[1].body.endsWith(QStringLiteral("Approve changes to b.txt.")));
}

TEST_F(NotificationServiceTest, AFailedApprovalPostIsLoggedAndCanBeRetried) {
    LogCapture log;
    // The server refuses the next post and does not list it among its notifications.
    server.failNotify(1);
    const ApprovalRequest request = ApprovalRequest::writeFile(QStringLiteral("a.txt"), {});
    service.postApprovalNotification(sessionId, QStringLiteral("S"), QStringLiteral("p"), request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines.isEmpty(); }, 5000));
    EXPECT_EQ(
        log.lines[0],
        QStringLiteral("NotificationService: failed to post notification: The notification was refused."));
    EXPECT_TRUE(server.notifications().empty());

    // The failure has to clear the memory of this request; otherwise the rule against repeats
    // would swallow the second attempt.
    service.postApprovalNotification(sessionId, QStringLiteral("S"), QStringLiteral("p"), request);
    ASSERT_TRUE(waitForPosts(1));
}

TEST_F(NotificationServiceTest, CloudRunNotificationsIgnoreTheActiveAppAndSkipQuietStatuses) {
    appActive = true;
    service.postCloudRunNotification(notice(RunStatus::running));
    // Unlike approvals, an equal cloud run notice is posted again. Both reach the server, and the
    // second replaces the first because their identifiers are equal.
    service.postCloudRunNotification(notice(RunStatus::succeeded));
    service.postCloudRunNotification(notice(RunStatus::succeeded));
    ASSERT_TRUE(waitForPosts(2));
    test::run(TestNotificationServer::roundTrip());
    const auto& posted = server.notifications();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].summary, QStringLiteral("acme/app: Succeeded"));
    EXPECT_EQ(posted[1].replacesId, posted[0].id);
}

TEST_F(NotificationServiceTest, ClickOnACloudRunNotificationOpensTheRun) {
    // The click is told to whoever composes the app, which opens the run in its navigation.
    CloudNavigation navigation;
    QObject::connect(&service, &NotificationService::cloudRunClicked, &navigation, &CloudNavigation::openRun);
    // Sets each part of the navigation to something other than the expected result, so the checks
    // below can only pass if the click changed them: another route, an open new task, a synced
    // session and the cloud view hidden.
    navigation.setShowingCloud(false);
    navigation.setPath({CloudNavigation::Route::diff(QStringLiteral("old"))});
    navigation.setNewTask(CloudTaskPrefill{});
    navigation.setSyncedSession(SyncedSessionRef{QStringLiteral("c1"), QStringLiteral("Chat")});
    QSignalSpy activations(&service, &NotificationService::activationRequested);

    service.postCloudRunNotification(notice(RunStatus::failed));
    ASSERT_TRUE(waitForPosts(1));
    server.invokeAction(server.notifications()[0].id);
    ASSERT_TRUE(activations.wait(5000));

    EXPECT_TRUE(navigation.isShowingCloud());
    EXPECT_EQ(navigation.path(),
              QList<CloudNavigation::Route>{CloudNavigation::Route::run(QStringLiteral("run-1"))});
    EXPECT_FALSE(navigation.newTask().has_value());
    EXPECT_FALSE(navigation.syncedSession().has_value());
    // Opening the run also stores the chosen surface, here in the temporary user defaults.
    EXPECT_EQ(UserDefaults::value(QStringLiteral("selectedSurface")).toString(), QStringLiteral("code"));
}

TEST_F(NotificationServiceTest, ClickOnAnApprovalNotificationNamesItsSession) {
    QSignalSpy approvals(&service, &NotificationService::approvalNotificationClicked);
    QSignalSpy activations(&service, &NotificationService::activationRequested);
    service.postApprovalNotification(sessionId, QStringLiteral("S"), QStringLiteral("p"),
                                     ApprovalRequest::writeFile(QStringLiteral("a"), {}));
    ASSERT_TRUE(waitForPosts(1));
    server.invokeAction(server.notifications()[0].id);
    ASSERT_TRUE(approvals.wait(5000));
    EXPECT_EQ(approvals[0][0].value<QUuid>(), sessionId);
    // A click brings the app forward once, in addition to naming the session.
    EXPECT_EQ(activations.size(), 1);
}

TEST_F(NotificationServiceTest, ResponsesWithoutARunIdTextOnlyActivate) {
    CloudNavigation navigation;
    QObject::connect(&service, &NotificationService::cloudRunClicked, &navigation, &CloudNavigation::openRun);
    QSignalSpy activations(&service, &NotificationService::activationRequested);
    QSignalSpy approvals(&service, &NotificationService::approvalNotificationClicked);
    // The run id is a number and not a text, so no run is opened, although the identifier looks
    // like that of a cloud run. Called directly, the service gives its signals before the call
    // returns, so no wait is needed.
    service.didReceiveResponse(QStringLiteral("cloud-run-9-failed"), {{QStringLiteral("cloudRunId"), 9}});
    service.didReceiveResponse(QStringLiteral("something"), {});
    EXPECT_EQ(activations.size(), 2);
    EXPECT_EQ(approvals.size(), 0);
    EXPECT_FALSE(navigation.isShowingCloud());
}

TEST(NotificationAuthorizationTest, AskedOnceAndAFailureIsLogged) {
    // No notification server on the bus.
    LogCapture log;
    NotificationService service(std::make_shared<DBusNotificationCenter>(), [] { return false; });
    service.requestAuthorizationIfNeeded();
    // The flag is set when the request is made and not when it is answered, so it already holds
    // before the failure is logged.
    EXPECT_TRUE(service.didRequestAuthorization());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines.isEmpty(); }, 5000));
    EXPECT_TRUE(
        log.lines[0].startsWith(QStringLiteral("NotificationService: authorization request failed: ")))
        << log.lines[0].toStdString();

    service.requestAuthorizationIfNeeded();
    // A second request would fail at the bus daemon too: a blocking call to it lets that answer arrive.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(TestNotificationServer::service());
    // Delivers answers that have already arrived. If the second call had sent a request, its
    // failure would now add a second line to the log.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.lines.size(), 1);
}
