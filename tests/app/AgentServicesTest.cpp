// The coding agent as the app composes it: its sessions speak to the app's client, report their runs to the
// app's analytics, ask for approval through the app's notifications and are saved where they are told.
#include "app/AgentServices.h"

#include "agent/session/ApprovalQueue.h"
#include "agent/session/SessionState.h"
#include "agent/session/SessionTestSupport.h"
#include "app/AnalyticsService.h"
#include "app/NotificationService.h"

#include <QSettings>

namespace quorlai::test {
namespace {

using nlohmann::json;

// Keeps the event names in the order they arrive and drops the rest.
class TrackedEvents : public AnalyticsDestination {
public:
    void start(const QString&) override {}
    void identify(const QString&) override {}
    void reset() override {}
    void track(const QString& event, const AnalyticsProperties&) override { events << event; }
    void optIn() override {}
    void optOut() override {}
    void flush() override {}
    QStringList events;
};

// Finishes each request at once and keeps only the identifiers of what was posted.
class PostedNotifications : public NotificationCenter {
public:
    QCoro::Task<void> requestAuthorization() override { co_return; }
    QCoro::Task<void> add(LocalNotification notification) override {
        identifiers << notification.identifier;
        co_return;
    }
    QStringList identifiers;
};

class AgentServicesTest : public AgentSessionTest {};

TEST_F(AgentServicesTest, TheAppsSessionsRunOverTheServicesTheAppGives) {
    QSettings defaults(QDir(temp.path()).filePath("defaults.ini"), QSettings::IniFormat);
    auto tracked = std::make_shared<TrackedEvents>();
    AnalyticsService analytics(defaults, QStringLiteral("token"), tracked);
    // Without consent no event would reach the destination, and the check on agent_run events
    // would find nothing.
    analytics.setConsent(true);
    auto posted = std::make_shared<PostedNotifications>();
    NotificationService notifications(posted, [] { return false; });
    const QString archive = QDir(temp.path()).filePath("sessions.json");
    // The two services are given as functions that return references to locals. Both are declared
    // before the agent and so are destroyed after it.
    AgentServices agent(
        *client, [&]() -> AnalyticsService& { return analytics; },
        [&]() -> NotificationService& { return notifications; },
        {.sessionArchive = archive,
         .projectTrust = QDir(temp.path()).filePath("trust.json"),
         .userConfig = home,
         .data = data});
    CodingSessionStore& store = agent.codingSessions();
    EXPECT_EQ(&agent.codingSessions(), &store) << "made once";
    // Loading ends some time after the store is made, so the test waits for it before it creates a
    // session.
    ASSERT_TRUE(waitUntil([&] { return store.isLoaded(); }));

    // Two scripted turns: the first calls run_command, the second closes the run with text. The
    // two turns counted below are these.
    script(
        json::array({json::array({callsEvent({{"c1", "run_command", {{"command", "echo hi > made.txt"}}}})}),
                     json::array({textEvent("Done.")})}));
    AgentSession* session = store.createSession(project);
    // Set before the message is sent, so that the command stops for a decision and both waits
    // below have something to see.
    session->state().setPermissionMode(AgentPermissionMode::ask);
    send(session, "Make a file");
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !posted->identifiers.isEmpty(); })) << "the approval is posted";
    EXPECT_EQ(posted->identifiers, QStringList{NotificationService::approvalIdentifier(session->id())});
    // Lets the waiting command run; the file checked below is made by it, with the newline that
    // echo adds.
    session->approvals().decide(ApprovalDecision::allowOnce);
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    EXPECT_EQ(readText(project + "/made.txt"), "hi\n");
    EXPECT_EQ(turns().size(), 2u) << "both turns went to the app's client";
    // Filtered, so other events do not disturb the comparison, but started must still come before
    // finished.
    EXPECT_EQ(tracked->events.filter(QStringLiteral("agent_run")),
              (QStringList{"agent_run_started", "agent_run_finished"}));

    ASSERT_TRUE(waitUntil([&] { return !store.isSaving(); }));
    // Called once no other save is under way, so that the archive loaded next is complete and
    // holds the session.
    store.persistNow();
    const auto saved = CodingSessionArchive(archive).load();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->sessions.size(), 1);
    EXPECT_EQ(saved->sessions.front().id, session->id());
}

} // namespace
} // namespace quorlai::test
