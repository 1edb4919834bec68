/*
 * Checks what the application delegate does at quit, how termination signals reach the event loop,
 * and what becomes of links that arrive while the lock screen shows. The quit tests call the
 * delegate's methods directly and then read the secret store, where a saved session would be.
 * Hooks given to the delegate count its calls or record the links it routes.
 */
#include "agent/process/ChildProcess.h"
#include "app/AccountSession.h"
#include "app/AppDelegate.h"
#include "app/StoreFixture.h"
#include "app/TerminationSignals.h"
#include "update/UpdateService.h"

#include <QProcessEnvironment>
#include <QSignalSpy>
#include <csignal>

namespace quorlai::test {
namespace {

TEST_F(StoreTest, QuittingSavesTheSessionAndEndsChildProcessesOnce) {
    AppState& s = signedInState();
    // A cookie the secret store has not seen yet: quitting must save it.
    QNetworkCookie marker("__csrf", "quit-marker");
    marker.setDomain("127.0.0.1");
    marker.setPath("/");
    cookies.setCookie(marker);

    UpdateService updates(QStringLiteral("1.0.0"));
    int analyticsFlushes = 0, codingSaves = 0;
    AppDelegateHooks hooks;
    hooks.flushAnalytics = [&] { ++analyticsFlushes; };
    hooks.saveCodingSessions = [&] { ++codingSaves; };
    // The hooks write to locals by reference, so the counters are declared before the delegate and
    // outlive it.
    AppDelegate delegate(s, updates, appServices().oauth, hooks);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(updates.automaticChecksTask());

    auto child =
        ChildProcess::spawn("/bin/sleep", {"60"}, QProcessEnvironment::systemEnvironment(), "/", false);
    ASSERT_TRUE(child->isRunning());

    delegate.applicationWillTerminate();
    // The second call must change nothing: both counters below stay at 1.
    delegate.applicationWillTerminate();
    EXPECT_EQ(analyticsFlushes, 1);
    EXPECT_EQ(codingSaves, 1);
    EXPECT_FALSE(updates.automaticChecksTask());
    EXPECT_FALSE(s.account().keepsCreditsFresh());
    // An end by signal is reported as 128 plus the signal's number: with SIGTERM as 15 that is
    // 143, long before the 60 seconds of sleep are over.
    EXPECT_EQ(run(child->waitForExit()), 128 + SIGTERM);
    // The session cookies reached the secret store before the delegate returned.
    const auto item =
        run(SecretStore::shared().read(SessionCookies::keychainService, SessionCookies::keychainAccount));
    ASSERT_TRUE(item.data);
    EXPECT_TRUE(item.data->contains("quit-marker"));
}

TEST_F(StoreTest, QuittingAfterSignOutSavesNoSession) {
    AppState& s = signedInState();
    // With the session ended first, the quit that follows must not write one back to the secret
    // store.
    run(s.account().signOut(false));
    UpdateService updates(QStringLiteral("1.0.0"));
    AppDelegate delegate(s, updates, appServices().oauth, {});
    delegate.applicationWillTerminate();
    const auto item =
        run(SecretStore::shared().read(SessionCookies::keychainService, SessionCookies::keychainAccount));
    EXPECT_FALSE(item.data);
}

TEST(TerminationSignalsTest, SigtermAndSigintArriveOnTheEventLoop) {
    TerminationSignals signals;
    ASSERT_TRUE(signals.isInstalled());
    QSignalSpy spy(&signals, &TerminationSignals::terminationRequested);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    // Waiting here runs the event loop, which delivers the signals raised above.
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 2; }, 5000));
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGTERM);
    EXPECT_EQ(spy.at(1).at(0).toInt(), SIGINT);
}

// Links that arrive while the lock screen covers the window wait for the unlock, then go in order.
TEST_F(StoreTest, LinksWaitWhileTheLockScreenShows) {
    AppState& s = makeState();
    UpdateService updates(QStringLiteral("1.0.0"));
    QStringList routed;
    int activations = 0;
    AppDelegateHooks hooks;
    hooks.routeDeepLink = [&](const QUrl& url) {
        routed << url.toString();
        // True tells the delegate that the link was taken, and only a taken link activates the
        // application.
        return url.host() == "share";
    };
    hooks.activate = [&] { ++activations; };
    AppDelegate delegate(s, updates, appServices().oauth, hooks);
    delegate.setLockScreenShown(true);
    delegate.applicationOpenURLs({QUrl("quorlai://share/abc"), QUrl("https://example.com/x")});
    EXPECT_TRUE(routed.isEmpty());
    EXPECT_EQ(activations, 0);
    delegate.setLockScreenShown(false);
    EXPECT_EQ(routed, (QStringList{"quorlai://share/abc", "https://example.com/x"}));
    // The share link was taken; the other scheme's link caused nothing.
    EXPECT_EQ(activations, 1);

    // A flood while locked keeps only the newest links.
    routed.clear();
    delegate.setLockScreenShown(true);
    // Links 0 to maxWaitingURLs + 4 are sent, five more than are kept. The oldest five, 0 to 4,
    // are dropped, so link 5 is the first one routed after the unlock.
    for (int i = 0; i < AppDelegate::maxWaitingURLs + 5; ++i)
        delegate.applicationOpenURLs({QUrl(QStringLiteral("quorlai://share/%1").arg(i))});
    delegate.setLockScreenShown(false);
    ASSERT_EQ(routed.size(), AppDelegate::maxWaitingURLs);
    EXPECT_EQ(routed.front(), "quorlai://share/5");
}

} // namespace
} // namespace quorlai::test
