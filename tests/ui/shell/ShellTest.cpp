#include "api/APIClient.h"
#include "api/AuthService.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "app/AppLock.h"
#include "app/DeepLinkRouter.h"
#include "app/SettingsNavigation.h"
#include "app/AppState.h"
#include "app/StoreFixture.h"
#include "chat/ChatService.h"
#include "chat/UserService.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "render/ThemeManager.h"
#include "support/DevServer.h"
#include "support/Screenshot.h"
#include "support/ServiceHooks.h"
#include "support/TestUtil.h"
#include "ui/auth/LockScreenView.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/chat/SharedConversationView.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

constexpr auto kEmail = kStoreEmail;
constexpr auto kPassword = kStorePassword;

// The real application objects, offscreen, against the stand-in service.
class ShellTest : public StoreTest {
protected:
    // A previous run left its session in the secret store; this run starts with an empty cookie store.
    void leaveSavedSession() {
        run(auth->login(kEmail, kPassword));
        run(chat->createConversation("First steps", ConversationKind::chat));
        run(SessionCookies::flush());
        CookieStore::shared().deleteAll();
    }

    std::unique_ptr<QuorlAIApp> makeApp(AppState& state, UpdateService& updates, ThemeManager& theme) {
        auto app = std::make_unique<QuorlAIApp>(state, updates, theme);
        app->launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
        return app;
    }
};

// A user with a saved session opens the app, sees the dashboard with their name, credits and chats,
// and signs out from the account menu.
TEST_F(ShellTest, ARestoredSessionOpensTheDashboardAndSignsOutFromTheAccountMenu) {
    leaveSavedSession();
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    auto app = makeApp(state, updates, theme);
    app->window().resize(1200, 760);
    EXPECT_EQ(app->root().screen(), RootView::Screen::signIn);
    EXPECT_FALSE(app->root().dashboard());

    run(state.start());
    EXPECT_EQ(app->root().screen(), RootView::Screen::dashboard);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !state.isLoadingUser() && !state.conversations().empty(); }, 10000));
    ASSERT_TRUE(app->root().dashboard());
    auto* name = app->window().findChild<QLabel*>("accountName");
    auto* credits = app->window().findChild<QLabel*>("creditsAmount");
    auto* count = app->window().findChild<QLabel*>("historyCount");
    ASSERT_TRUE(name && credits && count);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->text(), "Demo User");
    EXPECT_EQ(credits->text(), "100 / 100");
    EXPECT_EQ(count->text(), "1");

    const QString token = tokenCookie();
    hooks.clearRequests();
    QTest::mouseClick(app->window().findChild<QAbstractButton*>("accountButton"), Qt::LeftButton);
    auto* signOut = app->root().dashboard()->findChild<QAbstractButton*>("signOutRow");
    ASSERT_TRUE(signOut && signOut->isVisible());
    QTest::mouseClick(signOut, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->root().screen() == RootView::Screen::signIn; }, 10000));
    EXPECT_FALSE(app->root().dashboard());
    const auto logouts = hooks.requests("POST", "/api/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_NE(ServiceHooks::header(logouts[0], "Cookie").value_or("").find("token=" + token.toStdString()),
              std::string::npos);
    EXPECT_FALSE(SessionCookies::hasSessionToken());
    app->delegate().applicationWillTerminate();
}

// The update command's label and whether it can be pressed follow the updater's state.
TEST_F(ShellTest, TheUpdateCommandFollowsTheUpdater) {
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    auto app = makeApp(state, updates, theme);
    auto* update = app->window().findChild<QAction*>("updateAction");
    ASSERT_TRUE(update && app->window().findChild<QAction*>("aboutAction"));
    const struct {
        UpdateState state;
        const char* label;
        bool enabled;
    } cases[] = {
        {UpdateState::downloading(0.425), "Downloading... 42%", false},
        {UpdateState::downloading(1.0), "Downloading... 100%", false},
        {{UpdateState::Kind::checking, 0, {}}, "Checking for Updates...", false},
        {{UpdateState::Kind::installing, 0, {}}, "Installing Update...", false},
        {UpdateState::error(QStringLiteral("offline")), "Check for Updates...", true},
        {{UpdateState::Kind::upToDate, 0, {}}, "Check for Updates...", true},
        {{UpdateState::Kind::available, 0, {}}, "Check for Updates...", true},
        {{}, "Check for Updates...", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        updates.setState(c.state);
        EXPECT_EQ(update->text(), c.label);
        EXPECT_EQ(update->isEnabled(), c.enabled);
    }
    app->showAboutPanel();
    auto* about = app->window().findChild<QMessageBox*>("aboutPanel");
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->text().contains("Version 1.0.0"));
    EXPECT_FALSE(about->informativeText().isEmpty());
    about->close();
    app->delegate().applicationWillTerminate();
}

TEST_F(ShellTest, SigningInWithEmailAndPasswordReachesTheDashboard) {
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    auto app = makeApp(state, updates, theme);
    auto* email = app->window().findChild<QLineEdit*>("email");
    auto* password = app->window().findChild<QLineEdit*>("password");
    ASSERT_TRUE(email && password);
    auto* login = app->window().findChild<QAbstractButton*>("loginButton");
    ASSERT_TRUE(login);
    QTest::keyClicks(email, kEmail);
    QTest::keyClicks(password, "wrong password");
    login->click();
    auto* error = app->window().findChild<QLabel*>("errorMessage");
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 10000));
    EXPECT_FALSE(state.isLoggedIn());

    password->clear();
    QTest::keyClicks(password, kPassword);
    login->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.isLoggedIn() && !state.isLoadingUser(); }, 10000));
    EXPECT_EQ(app->root().screen(), RootView::Screen::dashboard);
    EXPECT_TRUE(SessionCookies::hasSessionToken());
    app->delegate().applicationWillTerminate();
}

TEST_F(ShellTest, TheLockScreenCoversOnlyASignedInWindowAndClosesEverythingElse) {
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    auto app = makeApp(state, updates, theme);
    RootView& root = app->root();
    root.setLocked(true);
    EXPECT_FALSE(root.isLockScreenShown()); // signed out: the sign-in screens, no lock screen

    run(auth->login(kEmail, kPassword));
    state.setIsLoggedIn(true);
    QDialog sheet(&app->window());
    sheet.open();
    QWidget other;
    other.show();
    root.setLocked(false);
    root.setLocked(true);
    EXPECT_TRUE(root.isLockScreenShown());
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(other.isVisible());
    // The covered screen takes no input.
    auto* signOut = app->window().findChild<QWidget*>("accountButton");
    ASSERT_TRUE(signOut);
    EXPECT_FALSE(signOut->isEnabled());
    // The lock screen's own button unlocks once a password is typed.
    auto* unlock = app->window().findChild<QAbstractButton*>("unlockButton");
    ASSERT_TRUE(unlock);
    EXPECT_FALSE(unlock->isEnabled());
    root.setLocked(false);
    EXPECT_TRUE(signOut->isEnabled());
    app->delegate().applicationWillTerminate();
}

// The owner's answer to the lock's question, as a test sets it.
class OwnerAnswers : public DeviceOwnerAuthenticator {
public:
    DeviceOwnerMethod availableMethod() override {
        return {DeviceOwnerMethod::Kind::label, QStringLiteral("your password")};
    }
    QCoro::Task<DeviceOwnerAuthResult> authenticate(QString) override {
        co_return DeviceOwnerAuthResult{DeviceOwnerAuthResult::Status::success, std::nullopt};
    }
};

// The application as main.cpp builds it over a store of its own: links go through the shared router, the
// window follows a lock.
struct LockedApp {
    explicit LockedApp(AppStateServices services)
        : state(std::move(services)), lock(std::make_shared<OwnerAnswers>(), false) {
        AppDelegateHooks hooks;
        hooks.routeDeepLink = [](const QUrl& url) { return DeepLinkRouter::shared().handle(url); };
        app = std::make_unique<QuorlAIApp>(state, updates, theme, std::move(hooks));
        app->root().setAppLock(&lock);
        app->launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
    }
    ~LockedApp() {
        app->delegate().applicationWillTerminate();
        DeepLinkRouter::shared().setPending(std::nullopt);
        SettingsNavigation::shared().setRequestedTab(std::nullopt);
        SettingsNavigation::shared().setDeviceCode(std::nullopt);
    }
    bool settingsOpen() const {
        DashboardView* d = app->root().dashboard();
        return d && d->isSheetRaised(DashboardSheet::settings);
    }
    AppState state;
    UpdateService updates{QStringLiteral("1.0.0")};
    ThemeManager theme{[] { return false; }};
    AppLock lock;
    std::unique_ptr<QuorlAIApp> app;
};

// While the lock screen shows, no command, shortcut, menu entry or link opens anything; a link waits
// for the unlock.
TEST_F(ShellTest, WhileLockedNothingOpensAndLinksWaitForTheUnlock) {
    LockedApp locked(services());
    AppState& state = locked.state;
    run(auth->login(kEmail, kPassword));
    state.setIsLoggedIn(true);
    QMenu* menu = locked.app->window().findChild<QMenu*>("applicationMenu");
    ASSERT_TRUE(menu);
    DashboardView* dashboard = locked.app->root().dashboard();
    ASSERT_TRUE(dashboard);
    QAction* settingsEntry = dashboard->findChild<QAction*>("openSettingsAction");
    ASSERT_TRUE(settingsEntry);
    ASSERT_TRUE(waitFor([&] { return menu->actions().contains(settingsEntry); })) << "Settings... is in the menu";

    locked.lock.setLocked(true);
    ASSERT_TRUE(locked.app->root().isLockScreenShown());
    settingsEntry->trigger();
    QTest::keyClick(&locked.app->window(), Qt::Key_Comma, Qt::ControlModifier);
    locked.app->openURLs({QStringLiteral("quorlai://device?code=ABCD-EFGH")});
    QAction* about = menu->findChild<QAction*>("aboutAction");
    ASSERT_TRUE(about);
    about->trigger();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(locked.settingsOpen());
    EXPECT_FALSE(settingsEntry->isEnabled());
    EXPECT_FALSE(locked.app->window().findChild<QMessageBox*>("aboutPanel"));

    locked.lock.setLocked(false);
    ASSERT_TRUE(waitFor([&] { return locked.settingsOpen(); })) << "the link that waited opens the settings";
    EXPECT_TRUE(settingsEntry->isEnabled());
}

// A link that arrived while signed out and locked waits past the sign-in for the unlock.
TEST_F(ShellTest, ALinkFromBeforeTheSignInWaitsForTheUnlock) {
    LockedApp locked(services());
    AppState& state = locked.state;
    locked.lock.setLocked(true);
    locked.app->openURLs({QStringLiteral("quorlai://device?code=ABCD-EFGH")});
    run(auth->login(kEmail, kPassword));
    state.setIsLoggedIn(true);
    ASSERT_TRUE(locked.app->root().isLockScreenShown());
    ASSERT_TRUE(waitFor([&] { return locked.app->root().dashboard() != nullptr; }));
    // Hidden, not only covered: a screen reader reads whatever shows.
    EXPECT_FALSE(locked.app->root().dashboard()->isVisible()) << "the workspace shows under the lock screen";
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(locked.settingsOpen()) << "nothing opens over the lock screen";

    locked.lock.setLocked(false);
    ASSERT_TRUE(waitFor([&] { return locked.settingsOpen(); })) << "the link opens once unlocked";
}

// A shared conversation needs no account: its link opens over the sign-in screen, and waits behind the lock.
TEST_F(ShellTest, ASharedConversationOpensOverAnyScreenButNotTheLock) {
    LockedApp locked(services());
    AppState& state = locked.state;
    RootView& root = locked.app->root();
    ASSERT_EQ(root.screen(), RootView::Screen::signIn);
    locked.app->openURLs({QStringLiteral("quorlai://share/tok-1")});
    ASSERT_TRUE(waitFor([&] { return root.findChild<SharedConversationView*>() != nullptr; }))
        << "the viewer opens over the sign-in screen";
    root.findChild<SharedConversationView*>()->close();
    ASSERT_TRUE(waitFor([&] { return root.findChild<SharedConversationView*>() == nullptr; }));

    run(auth->login(kEmail, kPassword));
    state.setIsLoggedIn(true);
    locked.lock.setLocked(true);
    ASSERT_TRUE(root.isLockScreenShown());
    locked.app->openURLs({QStringLiteral("quorlai://share/tok-2")});
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(root.findChild<SharedConversationView*>()) << "nothing opens over the lock screen";
    locked.lock.setLocked(false);
    ASSERT_TRUE(waitFor([&] { return root.findChild<SharedConversationView*>() != nullptr; }))
        << "the link opens once unlocked";
    DeepLinkRouter::shared().setPendingShareToken(std::nullopt);
}

// "Sign out instead" keeps the lock screen up until the sign-out is done.
TEST_F(ShellTest, SignOutInsteadKeepsTheLockScreenUntilSignedOut) {
    LockedApp locked(services());
    AppState& state = locked.state;
    run(auth->login(kEmail, kPassword));
    state.setIsLoggedIn(true);
    locked.lock.setLocked(true);
    RootView& root = locked.app->root();
    ASSERT_TRUE(root.isLockScreenShown());
    bool uncovered = false;
    QObject::connect(&root, &RootView::lockScreenShownChanged, &root,
                     [&](bool shown) { uncovered = uncovered || (!shown && state.isLoggedIn()); });
    hooks.delayNext("POST", "/api/auth/logout", 1000);
    auto* signOut = root.lockScreen()->findChild<QAbstractButton*>("signOutInsteadButton");
    ASSERT_TRUE(signOut);
    QTest::mouseClick(signOut, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !state.isLoggedIn(); })) << "the sign-out completes";
    EXPECT_FALSE(uncovered) << "the workspace showed while still signed in";
    EXPECT_FALSE(root.isLockScreenShown());
    EXPECT_FALSE(locked.lock.isLocked());
    EXPECT_EQ(root.screen(), RootView::Screen::signIn);
}

// Each root state in light and dark, for a person to look at.
TEST_F(ShellTest, Screenshots) {
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        SCOPED_TRACE(mode.toStdString());
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);
        UserDefaults::remove(UpdateService::requiredUpdateKey);
        CookieStore::shared().deleteAll();
        {
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = true;
        }
        AppState state(services());
        UpdateService updates(QStringLiteral("1.0.0"));
        auto app = makeApp(state, updates, theme);
        saveScreenshot(app->window(), "shell-signed-out-" + mode);

        run(auth->login(kEmail, kPassword));
        state.setIsLoggedIn(true);
        ASSERT_TRUE(run(state.loadUser(3)));
        app->window().resize(1200, 760);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            auto* sidebar = app->window().findChild<QWidget*>("sidebar");
            return sidebar && sidebar->isVisible() && sidebar->width() == DashboardView::sidebarWidth;
        }));
        saveScreenshot(app->window(), "shell-dashboard-" + mode);

        app->root().setLocked(true);
        QCoreApplication::processEvents();
        saveScreenshot(app->window(), "shell-locked-" + mode);
        app->root().setLocked(false);
        app->delegate().applicationWillTerminate();

        UserDefaults::setValue(
            UpdateService::requiredUpdateKey,
            RequiredUpdateRecord{"2.0.0", "https://example.com/QuorlAI.dmg", std::nullopt}.encoded());
        UpdateService required(QStringLiteral("1.0.0"));
        ASSERT_TRUE(required.requiredUpdate());
        auto blocked = makeApp(state, required, theme);
        EXPECT_EQ(blocked->root().screen(), RootView::Screen::requiredUpdate);
        saveScreenshot(blocked->window(), "shell-update-required-" + mode);
        run(state.signOut(false));
    }
}

} // namespace
} // namespace quorlai::test
