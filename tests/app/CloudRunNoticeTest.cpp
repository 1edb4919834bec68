#include "api/APIClient.h"
#include "api/AuthService.h"
#include "api/CookieStore.h"
#include "app/AgentServices.h"
#include "app/CloudRunNotifications.h"
#include "app/NotificationService.h"
#include "chat/ChatService.h"
#include "chat/UserService.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/TestNotificationServer.h"
#include "start/UserDefaults.h"
#include "support/TestServices.h"
#include "support/TestUtil.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace quorlai;
using test::TestNotificationServer;

TEST(CloudRunNoticeTest, TheWatcherAnnouncesRunsThroughTheNotificationService) {
    UserDefaults::useTemporaryFileForTesting();
    TestNotificationServer server;
    ASSERT_TRUE(server.start());
    bool appActive = false;
    NotificationService notifications(std::make_shared<DBusNotificationCenter>(), [&] { return appActive; });
    // Nothing is polled within the test: the interval is far longer.
    CookieStore cookies;
    APIClient client(QStringLiteral("http://127.0.0.1:9"), cookies);
    CloudService cloud(client);
    CloudRunWatcher watcher(cloud, std::chrono::hours(1));
    watcher.setNotifier(std::make_shared<CloudRunNotifications>(notifications));

    CloudRun run;
    run.id = QStringLiteral("run-7");
    run.repoFullName = QStringLiteral("acme/app");
    run.status = RunStatus::running;
    watcher.watch(run);
    EXPECT_TRUE(notifications.didRequestAuthorization());

    // The user looks at the run with the app in front: nothing is posted.
    appActive = true;
    watcher.setVisibleRunId(run.id);
    watcher.record(run.id, RunStatus::awaitingApproval, {}, QStringLiteral("Deploy"), {}, {});
    appActive = false;
    watcher.record(run.id, RunStatus::running, {}, {}, {}, {});
    watcher.record(run.id, RunStatus::succeeded, {}, {}, {}, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.notifications().empty(); }, 5000));
    test::run(TestNotificationServer::roundTrip());
    ASSERT_EQ(server.notifications().size(), 1u);
    EXPECT_EQ(server.notifications()[0].summary, QStringLiteral("acme/app: Succeeded"));
    EXPECT_EQ(server.notifications()[0].body, QStringLiteral("Finished. A pull request is ready."));
    watcher.reset();
}

// The services installed at launch, before the window, reach the notification service only once a notice
// needs it: making it connects to the session bus, which the first frame does not wait for.
TEST(CloudRunNoticeTest, TheLaunchServicesMakeTheNotificationServiceAtTheFirstNotice) {
    UserDefaults::useTemporaryFileForTesting();
    TestNotificationServer server;
    ASSERT_TRUE(server.start());
    // Nothing is sent: the client has no service behind it.
    CookieStore cookies;
    APIClient api(QStringLiteral("http://127.0.0.1:9"), cookies);
    AuthService auth(api);
    ChatService chat(api);
    UserService user(api);
    test::TestServices services(api, auth, chat, user);
    installAgentServices(services);
    ASSERT_FALSE(services.notificationsMade()) << "installing makes no bus connection";

    CloudRun run;
    run.id = QStringLiteral("run-launch");
    run.repoFullName = QStringLiteral("acme/site");
    run.status = RunStatus::running;
    CloudRunWatcher& watcher = services.cloudRuns;
    watcher.watch(run);
    ASSERT_TRUE(services.notificationsMade()) << "a watched run asks to notify";
    EXPECT_TRUE(services.notifications().didRequestAuthorization());
    watcher.record(run.id, RunStatus::failed, {}, {}, QStringLiteral("Tests failed"), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.notifications().empty(); }, 5000)) << "the notice is posted";
    EXPECT_EQ(server.notifications()[0].summary, QStringLiteral("acme/site: Failed"));
    watcher.reset();
}
