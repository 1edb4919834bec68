/*
 * Tests the D-Bus notification center against a notification server that the test itself puts on
 * the session bus. Notifications go out through add(), the server records them, and the test then
 * plays the user by making the server emit action or close signals. Clicks come back as the
 * activated signal, which a QSignalSpy collects. Since signals travel asynchronously, a test that
 * expects no click first makes a round trip over the bus, so that an unwanted one would have
 * arrived before the count is checked.
 */
#include "platform/DBusNotificationCenter.h"

#include "PlatformTestSupport.h"
#include "TestNotificationServer.h"
#include "support/TestUtil.h"

#include <QSignalSpy>
#include <QTest>

using namespace quorlai;
using test::TestNotificationServer;

namespace {

LocalNotification note(const QString& identifier, const QString& body = QStringLiteral("Body"),
                       QVariantMap userInfo = {}) {
    return LocalNotification{identifier, QStringLiteral("Title"), {}, body, std::move(userInfo)};
}

} // namespace

TEST(DBusNotificationCenterTest, BodyTextKeepsOutsideTextLiteralForMarkupServers) {
    const QString command = QStringLiteral("grep '<b>' a && echo \"x\" > out");
    // The last argument says whether the server reads markup. If so, angle brackets, ampersands
    // and double quotes are escaped, while single quotes stay as they are.
    EXPECT_EQ(DBusNotificationCenter::bodyText({}, command, true),
              QStringLiteral("grep '&lt;b&gt;' a &amp;&amp; echo &quot;x&quot; &gt; out"));
    EXPECT_EQ(DBusNotificationCenter::bodyText({}, command, false), command);
    EXPECT_EQ(
        DBusNotificationCenter::bodyText(QStringLiteral("Fix <it> \u00B7 app"), QStringLiteral("Body"), true),
        QStringLiteral("Fix &lt;it&gt; \u00B7 app\nBody"));
    // The line break appears only between two non-empty parts, so a subtitle alone gets none at
    // its end.
    EXPECT_EQ(DBusNotificationCenter::bodyText(QStringLiteral("Only"), {}, false), QStringLiteral("Only"));
}

TEST(DBusNotificationCenterTest, AuthorizationFailsWithoutAServerAndSucceedsWithOne) {
    DBusNotificationCenter center;
    // Nothing has started a server yet, so this relies on a session bus where no other
    // notification service is running.
    EXPECT_THROW(test::run(center.requestAuthorization()), NotificationError);

    TestNotificationServer server;
    ASSERT_TRUE(server.start());
    // A new object, so the result cannot depend on what the failed attempt left behind in the
    // first one.
    DBusNotificationCenter reachable;
    EXPECT_NO_THROW(test::run(reachable.requestAuthorization()));
}

TEST(DBusNotificationCenterTest, PostsReplaceByIdentifierAndClicksComeBackWithTheirUserInfo) {
    TestNotificationServer server;
    ASSERT_TRUE(server.start());
    DBusNotificationCenter center;
    // A spy records only what is emitted after its creation, so it must exist before the first
    // click.
    QSignalSpy clicks(&center, &NotificationCenter::activated);

    test::run(center.add(note(QStringLiteral("cloud-run-7-failed"), QStringLiteral("a < b"),
                              {{QStringLiteral("cloudRunId"), QStringLiteral("7")}})));
    test::run(center.add(note(QStringLiteral("coding-approval-A"))));
    test::run(center.add(note(QStringLiteral("cloud-run-7-failed"), QStringLiteral("again"),
                              {{QStringLiteral("cloudRunId"), QStringLiteral("7")}})));

    const auto& shown = server.notifications();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].appName, QStringLiteral("QuorlAI"));
    EXPECT_EQ(shown[0].summary, QStringLiteral("Title"));
    EXPECT_EQ(shown[0].body, QStringLiteral("a &lt; b"));
    EXPECT_TRUE(shown[0].actions.contains(QStringLiteral("default")));
    // In the notification protocol a replaces id of 0 asks for a new notification.
    EXPECT_EQ(shown[1].replacesId, 0u);
    EXPECT_NE(shown[1].id, shown[0].id);
    // The same identifier replaces the notification shown before.
    EXPECT_EQ(shown[2].replacesId, shown[0].id);

    // This identifier was posted twice by now, and a click on its first id must still lead back to
    // it with its user info.
    server.invokeAction(shown[0].id);
    ASSERT_TRUE(clicks.wait(5000));
    EXPECT_EQ(clicks[0][0].toString(), QStringLiteral("cloud-run-7-failed"));
    EXPECT_EQ(clicks[0][1].toMap().value(QStringLiteral("cloudRunId")), QVariant(QStringLiteral("7")));

    // A button other than the click itself, or an id that is not ours, opens nothing.
    server.invokeAction(shown[1].id, QStringLiteral("other"));
    server.invokeAction(999);
    // Without the round trip the count could be right merely because the two signals were still on
    // their way.
    test::run(TestNotificationServer::roundTrip());
    EXPECT_EQ(clicks.size(), 1);
    // The default action still works here, so the "other" button before did not use the
    // notification up.
    server.invokeAction(shown[1].id);
    ASSERT_TRUE(clicks.wait(5000));
    ASSERT_EQ(clicks.size(), 2);
    EXPECT_EQ(clicks[1][0].toString(), QStringLiteral("coding-approval-A"));
    EXPECT_TRUE(server.handledOnMainThread());
}

TEST(DBusNotificationCenterTest, AClosedNotificationIsPostedAfreshAndNoLongerClickable) {
    TestNotificationServer server;
    ASSERT_TRUE(server.start());
    DBusNotificationCenter center;
    QSignalSpy clicks(&center, &NotificationCenter::activated);

    test::run(center.add(note(QStringLiteral("one"))));
    const uint first = server.notifications()[0].id;
    server.closeNotification(first);
    // Lets the center see the closing before the next add(); otherwise it could still try to
    // replace the old id.
    test::run(TestNotificationServer::roundTrip());
    test::run(center.add(note(QStringLiteral("one"))));
    ASSERT_EQ(server.notifications().size(), 2u);
    EXPECT_EQ(server.notifications()[1].replacesId, 0u);

    // The old id is no longer on show, so a late action for it must not count as a click on the
    // new notification.
    server.invokeAction(first);
    test::run(TestNotificationServer::roundTrip());
    EXPECT_EQ(clicks.size(), 0);
}

TEST(DBusNotificationCenterTest, ASignalFromAnotherConnectionIsNotTakenForAClick) {
    TestNotificationServer server;
    ASSERT_TRUE(server.start());
    DBusNotificationCenter center;
    QSignalSpy clicks(&center, &NotificationCenter::activated);
    test::run(center.add(note(QStringLiteral("one"))));
    const uint id = server.notifications()[0].id;

    // Same path, interface and member, but sent by a peer that does not own the notification name.
    QDBusConnection intruder =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("quorlai-test-intruder"));
    QDBusMessage forged = QDBusMessage::createSignal(
        TestNotificationServer::path(), TestNotificationServer::interface(), QStringLiteral("ActionInvoked"));
    // Carries the real id and the real action key, so the sender is the only thing wrong with this
    // signal.
    forged << id << QStringLiteral("default");
    intruder.send(forged);
    // A blocking call to the bus itself: the forged signal has been passed on when it returns.
    intruder.interface()->isServiceRegistered(TestNotificationServer::service());
    test::run(TestNotificationServer::roundTrip());
    EXPECT_EQ(clicks.size(), 0);

    // The same action from the real server gets through, which shows that the center was listening
    // and the id was live all along.
    server.invokeAction(id);
    ASSERT_TRUE(clicks.wait(5000));
    EXPECT_EQ(clicks.size(), 1);
    // Qt keeps named connections in a global list, so this one has to be taken out by name.
    QDBusConnection::disconnectFromBus(intruder.name());
}
