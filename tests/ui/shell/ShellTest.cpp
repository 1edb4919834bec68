#include "api/APIClient.h"
#include "api/AuthService.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "app/AccountSession.h"
#include "app/AppLock.h"
#include "app/AppState.h"
#include "app/ChatList.h"
#include "app/ChatViewModel.h"
#include "app/DeepLinkRouter.h"
#include "app/ModelSelection.h"
#include "app/SettingsNavigation.h"
#include "app/StoreFixture.h"
#include "base/Launch.h"
#include "chat/ChatService.h"
#include "chat/UserService.h"
#include "cloud/CloudNavigation.h"
#include "platform/PlatformTestSupport.h"
#include "platform/SecretStore.h"
#include "start/AppStyle.h"
#include "start/MainWindow.h"
#include "start/ThemeManager.h"
#include "start/UserDefaults.h"
#include "support/DevServer.h"
#include "support/Screenshot.h"
#include "support/ServiceHooks.h"
#include "support/TestUtil.h"
#include "support/Wait.h"
#include "ui/auth/LockScreenView.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ComposerView.h"
#include "ui/chat/SharedConversationView.h"
#include "ui/kit/ComposerTextView.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SidebarView.h"
#include "update/UpdateService.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QDialog>
#include <QFile>
#include <QFuture>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <functional>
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
        cookies.deleteAll();
    }

    // The signed-in window at its smallest, at a short height with the sidebar, and filling a large
    // screen, on the chat and the code surface.
    void shootSizes(QuorlAIApp& app, AppState& state, const QString& name, const QString& mode) {
        DashboardView* dashboard = app.root().dashboard();
        ASSERT_TRUE(dashboard);
        ASSERT_TRUE(waitFor(
            [&] { return !state.account().isLoadingUser() && !state.chats().conversations().empty(); }));
        const std::pair<QSize, QString> sizes[] = {
            {MainWindow::smallestSize, QStringLiteral("-small")},
            {QSize(1100, 600), QStringLiteral("-short")},
            {QSize(1920, 1080), QStringLiteral("-large")},
        };
        for (const auto& [size, suffix] : sizes) {
            SCOPED_TRACE(suffix.toStdString());
            app.window().resize(size);
            const bool sidebar = size.width() > DashboardView::sidebarThreshold;
            ASSERT_TRUE(waitFor([&] {
                return dashboard->sidebar().isVisible() == sidebar &&
                       (!sidebar || dashboard->sidebar().width() == DashboardView::sidebarWidth);
            })) << "the sidebar shows only above the threshold";
            EXPECT_EQ(app.window().size(), size);
            for (const WorkspaceSurface surface : {WorkspaceSurface::chat, WorkspaceSurface::code}) {
                dashboard->setSurface(surface);
                QCoreApplication::processEvents();
                const QString shown = surface == WorkspaceSurface::chat ? "-chat" : "-code";
                saveScreenshot(app.window(), name + shown + suffix + "-" + mode);
                if (sidebar && surface == WorkspaceSurface::chat) {
                    auto* list = dashboard->findChild<QWidget*>("historyList");
                    ASSERT_TRUE(list);
                    EXPECT_GE(list->height(), 3 * 48) << "the history shows at least three rows";
                }
            }
            ASSERT_TRUE(showCloud(app, *dashboard)) << "the cloud tasks load";
            saveScreenshot(app.window(), name + "-cloud" + suffix + "-" + mode);
            appServices().cloudNavigation.reset();
            dashboard->setSurface(WorkspaceSurface::chat);
        }
    }

    // The cloud tasks, which the code surface shows in place of a session, once they have loaded.
    bool showCloud(QuorlAIApp& app, DashboardView& dashboard) {
        appServices().cloudNavigation.showCloud();
        const bool loaded = waitFor([&] {
            auto* cloud = app.window().findChild<QWidget*>("cloudWorkspace");
            if (dashboard.surface() != WorkspaceSurface::code || !cloud || !cloud->isVisible())
                return false;
            for (QLabel* label : app.window().findChildren<QLabel*>())
                if (label->isVisible() && label->text().startsWith("Loading"))
                    return false;
            return true;
        });
        // What loaded lays itself out in a few rounds of posted layout requests.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return loaded;
    }

    // Shown widgets that reach past the window's right edge, apart from what scrolls inside an area.
    static QStringList pastTheRightEdge(QWidget& window) {
        QStringList found;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->isWindow())
                continue;
            bool scrolls = false;
            for (QWidget* up = widget->parentWidget(); up && up != &window && !scrolls;
                 up = up->parentWidget())
                scrolls = qobject_cast<QAbstractScrollArea*>(up) != nullptr;
            const int right = widget->mapTo(&window, QPoint(widget->width(), 0)).x();
            if (!scrolls && right > window.width())
                found << QStringLiteral("%1 (%2) ends at %3")
                             .arg(widget->objectName(), widget->metaObject()->className())
                             .arg(right);
        }
        return found;
    }

    // Signed in, locked, the lock screen showing in the active window.
    template <typename App> bool signInAndLock(App& locked) {
        run(auth->login(kEmail, kPassword));
        locked.state.account().setIsLoggedIn(true);
        locked.lock.setLocked(true);
        locked.app->window().activateWindow();
        return locked.app->root().isLockScreenShown() && QTest::qWaitForWindowActive(&locked.app->window());
    }

    std::unique_ptr<QuorlAIApp> makeApp(AppState& state, UpdateService& updates, ThemeManager& theme) {
        auto app = std::make_unique<QuorlAIApp>(state, updates, theme, appServices());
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

    run(state.account().start());
    EXPECT_EQ(app->root().screen(), RootView::Screen::dashboard);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !state.account().isLoadingUser() && !state.chats().conversations().empty(); }, 10000));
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
    EXPECT_FALSE(SessionCookies::hasSessionToken(cookies));
    app->delegate().applicationWillTerminate();
}

// The app lock engages as the window shows; the update checks, notifications and analytics, which open
// connections and load libraries, start only once the window has painted its first screen: with a saved
// session, not the empty page it holds while the session is read, but the workspace that follows it.
TEST_F(ShellTest, LaunchServicesWaitForTheFirstScreenAndTheLockDoesNot) {
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved session" : "first start");
        const auto cleanUp = qScopeGuard([&] {
            if (!saved)
                return;
            SessionCookies::clear(cookies);
            run(SessionCookies::flush());
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = true; // as a new process starts
        });
        if (saved) {
            leaveSavedSession();
            // Long enough for the empty page to paint while the read waits.
            hooks.delayNext("GET", "/api/auth/me", 1500);
        }
        struct PaintWatch : QObject {
            std::function<bool()> held;
            bool painted = false;
            bool paintedWhileHeld = false;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) {
                    painted = true;
                    paintedWhileHeld = paintedWhileHeld || (held && held());
                }
                return false;
            }
        } watch;
        std::optional<bool> paintedAtLock;
        std::optional<bool> paintedAtServices;
        std::optional<bool> heldAtServices;
        std::optional<bool> paintedAtInstanceServer;
        AppState state(services());
        if (saved) {
            state.account().setFirstAnswerWaitMs(60000);
            launch(state.account().start());
        }
        UpdateService updates(QStringLiteral("1.0.0"));
        ThemeManager theme([] { return false; });
        AppDelegateHooks delegateHooks;
        QuorlAIApp* started = nullptr;
        delegateHooks.engageAppLock = [&] { paintedAtLock = watch.painted; };
        delegateHooks.startAnalytics = [&] {
            paintedAtServices = watch.painted;
            heldAtServices = started->root().holdsEmptyPage();
        };
        delegateHooks.startInstanceServer = [&] { paintedAtInstanceServer = watch.painted; };
        QuorlAIApp app(state, updates, theme, appServices(), std::move(delegateHooks));
        started = &app;
        watch.held = [&] { return app.root().holdsEmptyPage(); };
        // Paints anywhere in the window: a screen that replaces another repaints only its own widgets.
        qApp->installEventFilter(&watch);
        const auto stopWatching = qScopeGuard([&] { qApp->removeEventFilter(&watch); });
        // The session's read outlasts the wait for a window that never paints.
        app.launch(saved ? 60000 : QuorlAIApp::launchServicesFallbackMs);
        ASSERT_TRUE(paintedAtLock) << "the lock engages within the launch";
        EXPECT_FALSE(*paintedAtLock);
        EXPECT_FALSE(paintedAtServices) << "the services wait for the first frame";
        ASSERT_TRUE(waitFor([&] { return paintedAtServices.has_value(); }, 10000)) << "the services start";
        EXPECT_TRUE(*paintedAtServices);
        EXPECT_FALSE(*heldAtServices) << "the services started behind the empty page";
        EXPECT_EQ(watch.paintedWhileHeld, saved) << "the empty page painted while the session was read";
        ASSERT_TRUE(paintedAtInstanceServer) << "links from later starts are taken from then on";
        EXPECT_TRUE(*paintedAtInstanceServer);
        EXPECT_TRUE(updates.automaticChecksTask()) << "the update checks start with them";
        if (saved) {
            EXPECT_EQ(app.root().screen(), RootView::Screen::dashboard);
        }
        app.delegate().applicationWillTerminate();
    }
}

// The program shows its window before it builds the app: the app takes that window in, with one
// application menu, and the lock engages before the screens paint in it. They paint once.
TEST_F(ShellTest, AnAlreadyShownWindowIsTakenInAndLockedBeforeItsScreensPaint) {
    // Paints anywhere in the window: a screen built into a shown window repaints only its own widgets.
    struct PaintWatch : QObject {
        QWidget* window = nullptr;
        bool painted = false;
        // How often each widget in the window is painted, once the app is built into it.
        QHash<QString, int>* paints = nullptr;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && watched->isWidgetType() &&
                static_cast<QWidget*>(watched)->window() == window) {
                painted = true;
                if (paints)
                    ++(*paints)[QStringLiteral("%1 %2 %3")
                                    .arg(QLatin1String(watched->metaObject()->className()),
                                         watched->objectName(), QString::number(quintptr(watched), 16))];
            }
            return false;
        }
    } watch;
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    std::unique_ptr<MainWindow> window = MainWindow::make();
    MainWindow* shown = window.get();
    watch.window = shown;
    qApp->installEventFilter(&watch);
    window->show();
    ASSERT_TRUE(waitFor([&] { return watch.painted; })) << "the window paints before the app is built";
    watch.painted = false;
    QHash<QString, int> paints;
    watch.paints = &paints;
    std::optional<bool> paintedAtLock;
    std::optional<bool> paintedAtServices;
    AppDelegateHooks hooks;
    hooks.engageAppLock = [&] { paintedAtLock = watch.painted; };
    hooks.startAnalytics = [&] { paintedAtServices = watch.painted; };
    QuorlAIApp app(state, updates, theme, appServices(), std::move(hooks), std::move(window));
    app.launch();
    EXPECT_EQ(&app.window(), shown);
    EXPECT_EQ(shown->centralWidget(), &app.root());
    const QList<QMenu*> menus = shown->menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(menus.size(), 1);
    QStringList commands;
    for (QAction* action : menus.front()->actions())
        if (!action->isSeparator())
            commands << action->objectName();
    EXPECT_EQ(commands, (QStringList{"app.about", "app.update", "chat.new", "app.quit"}));
    ASSERT_TRUE(paintedAtLock) << "the lock engages within the launch";
    EXPECT_FALSE(*paintedAtLock) << "before the screens paint";
    ASSERT_TRUE(waitFor([&] { return watch.painted; })) << "the screens paint";
    QCoreApplication::processEvents();
    ASSERT_TRUE(paintedAtServices) << "the services start with the screens' frame, not at the fallback";
    EXPECT_TRUE(*paintedAtServices);
    // Every repaint the frame asked for has been delivered by now.
    QCoreApplication::processEvents();
    for (auto it = paints.cbegin(); it != paints.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString() << " is painted again";
    qApp->removeEventFilter(&watch);
    app.delegate().applicationWillTerminate();
}

// On a first start the sign-in screen comes into the window the program has shown, whether the store is
// still reading its saved session or has already found none: its e-mail field has the keyboard.
TEST_F(ShellTest, AFirstStartsTypingGoesToTheEmailField) {
    for (const bool restoring : {true, false}) {
        SCOPED_TRACE(restoring ? "session still read" : "no session found");
        AppState state(services());
        if (restoring)
            launch(state.account().start());
        else
            run(state.account().start());
        UpdateService updates(QStringLiteral("1.0.0"));
        ThemeManager theme([] { return false; });
        std::unique_ptr<MainWindow> window = MainWindow::make();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QuorlAIApp app(state, updates, theme, appServices(), {}, std::move(window));
        app.launch();
        QLineEdit* email = nullptr;
        ASSERT_TRUE(waitFor([&] {
            email = app.window().findChild<QLineEdit*>("email");
            return email && email->isVisible();
        })) << "the sign-in screen shows";
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == email; }))
            << "the e-mail field has the keyboard";
        QTest::keyClick(app.window().windowHandle(), 'a');
        EXPECT_EQ(email->text(), "a");
        app.delegate().applicationWillTerminate();
    }
}

// A copy that no package manages (this test program among them) makes itself the handler of quorlai: links
// once its window is up, so that links from the browser reach it.
TEST_F(ShellTest, TheLaunchRegistersThisProgramAsTheLinkHandler) {
    QTemporaryDir data;
    QTemporaryDir config;
    ASSERT_TRUE(data.isValid() && config.isValid());
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", data.path());
    environment.set("XDG_CONFIG_HOME", config.path());
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    QuorlAIApp app(state, updates, theme, appServices());
    app.launch();
    const auto fileText = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(waitFor([&] {
        return fileText(config.filePath("mimeapps.list"))
            .contains("x-scheme-handler/quorlai=quorlai-url-handler.desktop");
    })) << "the handler is made the default";
    const QStringList entry =
        fileText(data.filePath("applications/quorlai-url-handler.desktop")).split(u'\n');
    EXPECT_TRUE(entry.contains(QStringLiteral("Exec=%1 %u").arg(QCoreApplication::applicationFilePath())))
        << entry.join(u'\n').toStdString();
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/quorlai"});
    ASSERT_TRUE(query.waitForFinished(30000));
    EXPECT_EQ(query.readAllStandardOutput().trimmed(), "quorlai-url-handler.desktop");
    app.delegate().applicationWillTerminate();
}

// What a first start stores (its theme) is kept in memory while the window comes up and its first screen
// loads, and reaches the file once the start is over: the write waits on the disk.
TEST_F(ShellTest, DefaultsStoredAtStartReachTheFileOnceTheStartIsOver) {
    const QString file = UserDefaults::settings().fileName();
    const auto written = [&file] {
        QFile ini(file);
        return ini.open(QIODevice::ReadOnly) && ini.readAll().contains("startProbe=kept");
    };
    UserDefaults::holdWrites();
    UserDefaults::setValue(QStringLiteral("startProbe"), QStringLiteral("kept"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(written()) << "the write waits";
    EXPECT_EQ(UserDefaults::value(QStringLiteral("startProbe")).toString(), "kept")
        << "the value reads back at once";

    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    bool servicesStarted = false;
    AppDelegateHooks hooks;
    hooks.startAnalytics = [&] { servicesStarted = true; };
    QuorlAIApp app(state, updates, theme, appServices(), std::move(hooks));
    app.launch();
    EXPECT_FALSE(written()) << "nothing is written before the first frame";
    ASSERT_TRUE(waitFor([&] { return servicesStarted; })) << "the launch services start";
    EXPECT_FALSE(written()) << "still held while the first screen loads";
    ASSERT_TRUE(waitFor(written)) << "written once the start is over";
    UserDefaults::remove(QStringLiteral("startProbe"));
    app.delegate().applicationWillTerminate();
}

// Takes the application's quit request and ends the event loop itself, so that the windows of the tests
// that follow are not closed with it.
struct QuitWatch : QObject {
    bool asked = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != qApp || event->type() != QEvent::Quit)
            return false;
        asked = true;
        QCoreApplication::exit(0);
        return true;
    }
};

// Every command of the window is declared once, under an id no other command has, and runs through its
// registry as through its menu entry or shortcut.
TEST_F(ShellTest, EveryCommandHasAnIdOfItsOwnAndRunsThroughTheRegistry) {
    leaveSavedSession();
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    auto app = makeApp(state, updates, theme);
    run(state.account().start());
    ASSERT_TRUE(waitUntil(
        [&] { return !state.account().isLoadingUser() && !state.chats().conversations().empty(); }));
    DashboardView* dashboard = app->root().dashboard();
    ASSERT_TRUE(dashboard);
    state.chats().setSelectedConversationId(state.chats().conversations().front().id);

    QObject thisTest;
    const auto shown = [&](const char* name) -> QMessageBox* {
        for (auto* box : app->window().findChildren<QMessageBox*>(QString::fromLatin1(name)))
            if (box->isVisible())
                return box;
        return nullptr;
    };
    // What a command opened is answered, so that nothing waits on it when the app goes.
    const auto answer = [&](const char* name) {
        if (QMessageBox* box = shown(name))
            box->accept();
    };
    const struct {
        const char* id;
        std::function<bool()> ran;
        std::function<void()> done;
    } commands[] = {
        {CommandId::about, [&] { return shown("aboutPanel") != nullptr; }, [&] { answer("aboutPanel"); }},
        {CommandId::checkForUpdates, [&] { return shown("updateAlert") != nullptr; },
         [&] {
             answer("updateAlert");
             EXPECT_TRUE(waitUntil([&] { return !updates.state().isBusy(); }));
         }},
        {CommandId::settings, [&] { return dashboard->isSheetRaised(DashboardSheet::settings); },
         [&] { dashboard->setSheetRaised(DashboardSheet::settings, false); }},
        {CommandId::newChat,
         [&] { return state.chats().isNewChatPending() && !state.chats().selectedConversationId(); },
         {}},
        // Nothing is being generated: it leaves the chat as it was (its key is played below).
        {CommandId::stopReply, [&] { return !dashboard->chatViewModel().isSending(); }, {}},
        // Last: it ends the event loop it runs in.
        {CommandId::quit,
         [&] {
             QuitWatch watch;
             qApp->installEventFilter(&watch);
             QTimer::singleShot(20000, &thisTest, [] { QCoreApplication::exit(1); });
             const bool ended = QCoreApplication::exec() == 0;
             qApp->removeEventFilter(&watch);
             return ended && watch.asked;
         },
         {}},
    };
    QStringList registered = app->commands().ids() + dashboard->parts().actions().ids();
    const QSet<QString> distinct(registered.begin(), registered.end());
    EXPECT_EQ(distinct.size(), registered.size()) << registered.join(u' ').toStdString();
    QStringList listed;
    for (const auto& command : commands)
        listed << QString::fromLatin1(command.id);
    registered.sort();
    listed.sort();
    EXPECT_EQ(registered, listed) << "each command has its row here";

    for (const auto& command : commands) {
        SCOPED_TRACE(command.id);
        const QString id = QString::fromLatin1(command.id);
        const ActionRegistry& registry =
            app->commands().action(id) ? app->commands() : dashboard->parts().actions();
        QAction* action = app->command(id);
        ASSERT_TRUE(action);
        EXPECT_EQ(action->objectName(), id);
        EXPECT_EQ(registry.action(id), action);
        ASSERT_TRUE(registry.trigger(id));
        EXPECT_TRUE(waitUntil(command.ran)) << "the command ran";
        if (command.done)
            command.done();
    }
}

// Ctrl+N, listed in the application menu, starts a new chat from wherever the chat surface is.
TEST_F(ShellTest, CtrlNStartsANewChat) {
    leaveSavedSession();
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    auto app = makeApp(state, updates, theme);
    run(state.account().start());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !state.account().isLoadingUser() && !state.chats().conversations().empty(); }, 10000));
    QAction* newChat = app->command(CommandId::newChat);
    ASSERT_TRUE(newChat);
    EXPECT_TRUE(app->window().findChild<QMenu*>("applicationMenu")->actions().contains(newChat));
    EXPECT_EQ(newChat->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    state.chats().setSelectedConversationId(state.chats().conversations().front().id);
    app->window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->window()));
    QTest::keyClick(&app->window(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(state.chats().selectedConversationId());
    EXPECT_TRUE(state.chats().isNewChatPending());

    // Pressed again on that new chat, it starts afresh: the notice of a refused file does not stay.
    auto* chat = app->window().findChild<ChatView*>("chatView");
    ASSERT_TRUE(chat);
    QTemporaryDir dir;
    QFile notes(dir.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("plain") == 5);
    notes.close();
    ASSERT_TRUE(chat->attachFiles({QUrl::fromLocalFile(notes.fileName())}));
    ASSERT_TRUE(waitFor([&] { return chat->errorBanner()->isVisible(); })) << "the file is refused";
    QTest::keyClick(&app->window(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(chat->errorBanner()->isVisible());
    app->delegate().applicationWillTerminate();
}

// Ctrl+. stops the chat's reply where the chat shows, and leaves it going on another surface.
TEST_F(ShellTest, CtrlPeriodStopsTheReplyOnlyWhereTheChatShows) {
    leaveSavedSession();
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    auto app = makeApp(state, updates, theme);
    run(state.account().start());
    ASSERT_TRUE(
        waitFor([&] { return !state.account().isLoadingUser() && !state.models().modelCatalog().empty(); }));
    DashboardView* dashboard = app->root().dashboard();
    ASSERT_TRUE(dashboard);
    QAction* stop = app->command(CommandId::stopReply);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Period));
    app->window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->window()));
    auto* chat = app->window().findChild<ChatView*>("chatView");
    ASSERT_TRUE(chat);
    ChatViewModel& replies = dashboard->chatViewModel();

    hooks.call("POST", "/__test/chat-stream", {{"delayMs", 150}});
    hooks.call("POST", "/__test/chat-reply", {{"tokens", std::vector<std::string>(40, "word ")}});
    chat->composer()->editor()->setText("Go on");
    // On a busy machine the chat may still be taking in the dashboard's data: a click on a button that is
    // not enabled yet sends nothing.
    ASSERT_TRUE(waitFor([&] { return chat->composer()->sendButton()->isEnabled(); }));
    QTest::mouseClick(chat->composer()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return replies.isSending(); }));

    dashboard->setSurface(WorkspaceSurface::code);
    QTest::keyClick(&app->window(), Qt::Key_Period, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(replies.isSending()) << "the code surface leaves the chat's reply going";

    dashboard->setSurface(WorkspaceSurface::chat);
    QTest::keyClick(&app->window(), Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return !replies.isSending(); }, 5000)) << "the reply stops well before its 6 s";
    hooks.call("POST", "/__test/chat-stream", {{"delayMs", 0}});
    app->delegate().applicationWillTerminate();
}

// On a narrow window the sidebar folds away; shown again by its toggle it takes only what the detail
// can spare, so nothing is cut off in the chat, the code area or the cloud tasks.
TEST_F(ShellTest, TheSidebarShownByHandOnANarrowWindowCutsNothingOff) {
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        SCOPED_TRACE(mode.toStdString());
        leaveSavedSession();
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);
        AppState state(services());
        UpdateService updates(QStringLiteral("1.0.0"));
        auto app = makeApp(state, updates, theme);
        run(state.account().start());
        ASSERT_TRUE(waitFor(
            [&] { return !state.account().isLoadingUser() && !state.chats().conversations().empty(); }));
        DashboardView* dashboard = app->root().dashboard();
        ASSERT_TRUE(dashboard);
        auto* toggle = app->window().findChild<QAbstractButton*>("sidebarToggle");
        ASSERT_TRUE(toggle);
        for (const QSize size : {QSize(800, 600), QSize(900, 600)}) {
            const QString name = QStringLiteral("shell-narrow-sidebar-%1").arg(size.width());
            SCOPED_TRACE(name.toStdString());
            app->window().resize(size);
            ASSERT_TRUE(waitFor([&] { return !dashboard->sidebar().isVisible(); }))
                << "the sidebar folds away";
            QTest::mouseClick(toggle, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] {
                return dashboard->sidebar().isVisible() &&
                       dashboard->sidebar().width() == dashboard->shownSidebarWidth();
            })) << "the sidebar slides in";
            EXPECT_EQ(app->window().size(), size);
            const auto check = [&](const QString& shown) {
                for (int round = 0; round < 3; ++round)
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                EXPECT_EQ(pastTheRightEdge(app->window()), QStringList()) << shown.toStdString();
                saveScreenshot(app->window(), name + "-" + shown + "-" + mode);
            };
            dashboard->setSurface(WorkspaceSurface::chat);
            check("chat");
            dashboard->setSurface(WorkspaceSurface::code);
            check("code");
            ASSERT_TRUE(showCloud(*app, *dashboard)) << "the cloud tasks load";
            check("cloud");
            appServices().cloudNavigation.reset();
            dashboard->setSurface(WorkspaceSurface::chat);
        }
        app->delegate().applicationWillTerminate();
    }
}

// The update command's label and whether it can be pressed follow the updater's state.
TEST_F(ShellTest, TheUpdateCommandFollowsTheUpdater) {
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    auto app = makeApp(state, updates, theme);
    QAction* update = app->command(CommandId::checkForUpdates);
    ASSERT_TRUE(update && app->command(CommandId::about));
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

// The menu bar's overflow button gets its picture only when it is drawn, and then the same one as from
// the style below, in either direction.
TEST_F(ShellTest, TheMenuBarsOverflowIconIsTheStylesOwn) {
    AppState state(services());
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    auto app = makeApp(state, updates, theme);
    auto* style = qobject_cast<AppStyle*>(QApplication::style());
    ASSERT_TRUE(style) << "the app runs with its own style";
    auto* overflow = app->window().menuBar()->findChild<QToolButton*>();
    ASSERT_TRUE(overflow);
    const auto picture = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16), 2.0).toImage(); };
    QStyleOption option;
    const QImage left =
        picture(style->baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option));
    ASSERT_FALSE(left.isNull());
    EXPECT_EQ(picture(overflow->icon()), left);
    for (const auto icon :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton})
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            SCOPED_TRACE(testing::Message() << icon << " " << direction);
            option.direction = direction;
            const QImage expected = picture(style->baseStyle()->standardIcon(icon, &option));
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(picture(style->standardIcon(icon, &option)), expected);
        }
    option.direction = Qt::RightToLeft;
    EXPECT_NE(picture(style->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option)), left)
        << "a right-to-left window gets the mirrored picture";
    app->delegate().applicationWillTerminate();
}

// The window places its content at once, as its first frame lays out and at each resize. An animation, even
// one of no length, made the GUI thread's animation timer there, which waited for the module's load.
TEST_F(ShellTest, TheWindowPlacesItsContentWithoutAnAnimation) {
    std::unique_ptr<MainWindow> window = MainWindow::make();
    QWidget* content = window->centralWidget();
    ASSERT_TRUE(content);
    window->show();
    for (const QSize size : {MainWindow::defaultSize, QSize(1200, 800)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        window->resize(size);
        window->layout()->activate();
        EXPECT_TRUE(window->findChildren<QAbstractAnimation*>().isEmpty());
        EXPECT_EQ(content->width(), window->width());
    }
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
    EXPECT_FALSE(state.account().isLoggedIn());

    password->clear();
    QTest::keyClicks(password, kPassword);
    login->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state.account().isLoggedIn() && !state.account().isLoadingUser(); }, 10000));
    EXPECT_EQ(app->root().screen(), RootView::Screen::dashboard);
    EXPECT_TRUE(SessionCookies::hasSessionToken(cookies));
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
    state.account().setIsLoggedIn(true);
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
    auto* toggle = app->window().findChild<QWidget*>("sidebarToggle");
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isEnabled());
    // The lock screen's own button unlocks once a password is typed.
    auto* unlock = app->window().findChild<QAbstractButton*>("unlockButton");
    ASSERT_TRUE(unlock);
    EXPECT_FALSE(unlock->isEnabled());
    root.setLocked(false);
    EXPECT_TRUE(toggle->isEnabled());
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

// The application as main.cpp builds it over a store of its own: links go through the services' router, the
// window follows a lock.
struct LockedApp {
    // `beforeApp` runs on the store before the application is built, as main.cpp starts it.
    LockedApp(AppStateServices store, const AppServices& services,
              std::shared_ptr<DeviceOwnerAuthenticator> owner = std::make_shared<OwnerAnswers>(),
              const std::function<void(AppState&)>& beforeApp = {})
        : state(std::move(store)), lock(std::move(owner), false), appServices(services) {
        if (beforeApp)
            beforeApp(state);
        AppDelegateHooks hooks;
        DeepLinkRouter* router = &services.deepLinks;
        hooks.routeDeepLink = [router](const QUrl& url) { return router->handle(url); };
        app = std::make_unique<QuorlAIApp>(state, updates, theme, services, std::move(hooks));
        app->root().setAppLock(&lock);
        app->launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
    }
    ~LockedApp() {
        if (app)
            app->delegate().applicationWillTerminate();
        appServices.deepLinks.setPending(std::nullopt);
        appServices.settingsNavigation.setRequestedTab(std::nullopt);
        appServices.settingsNavigation.setDeviceCode(std::nullopt);
    }
    // Locks the app over the account that signed in; the lock screen that then shows.
    LockScreenView* lockSignedIn() {
        state.account().setIsLoggedIn(true);
        lock.setLocked(true);
        return app->root().isLockScreenShown() ? app->root().lockScreen() : nullptr;
    }
    bool settingsOpen() const {
        DashboardView* d = app->root().dashboard();
        return d && d->isSheetRaised(DashboardSheet::settings);
    }
    AppState state;
    UpdateService updates{QStringLiteral("1.0.0")};
    ThemeManager theme{[] { return false; }};
    AppLock lock;
    const AppServices& appServices;
    std::unique_ptr<QuorlAIApp> app;
};

// A secret store that answers reads only once released, as one waiting for its own unlock prompt does.
class HeldSecretStore final : public SecretStore {
public:
    explicit HeldSecretStore(SecretStore& inner) : m_inner(inner) { m_gate.start(); }
    ~HeldSecretStore() override { release(); }
    void release() {
        if (!m_gate.future().isFinished())
            m_gate.finish();
    }
    QCoro::Task<ReadResult> read(QString service, QString account) override {
        co_await m_gate.future();
        co_return co_await m_inner.read(service, account);
    }
    QCoro::Task<Status> write(QString service, QString account, QByteArray data) override {
        return m_inner.write(std::move(service), std::move(account), std::move(data));
    }
    QCoro::Task<Status> remove(QString service, QString account) override {
        return m_inner.remove(std::move(service), std::move(account));
    }

private:
    SecretStore& m_inner;
    QPromise<void> m_gate;
};

// The window opens while the saved session is still being read, however long the store takes: it shows an
// empty page rather than the sign-in screen (not even built, so a screen reader has nothing to announce),
// then the dashboard with a session, under the lock screen when the lock is on, and the sign-in screen
// without one.
TEST_F(ShellTest, AStartOpensOnTheScreenItsSavedSessionChooses) {
    struct Case {
        bool saved;
        bool locked;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(std::string(c.saved ? "saved session" : "no session") + (c.locked ? ", locked" : ""));
        if (c.saved)
            leaveSavedSession();
        SecretStore& keyring = SecretStore::shared();
        HeldSecretStore held(keyring);
        SecretStore::setShared(&held);
        // After the app has gone (its last save included), the next start finds only what it leaves.
        const auto cleanUp = qScopeGuard([&] {
            SecretStore::setShared(&keyring);
            run(SessionCookies::flush());
            if (c.saved) {
                SessionCookies::clear(cookies);
                run(SessionCookies::flush());
                std::lock_guard lock(sessionCookieLock());
                sessionCookiePersistenceEnabled = true; // as a new process starts
            }
        });
        LockedApp app(services(), appServices(), std::make_shared<OwnerAnswers>(),
                      [](AppState& store) { launch(store.account().start()); });
        AppState& state = app.state;
        if (c.locked)
            app.lock.setLocked(true);
        ASSERT_TRUE(state.account().isRestoringSession());
        auto* stack = app.app->root().findChild<QStackedWidget*>();
        ASSERT_TRUE(stack);
        QStringList pages{stack->currentWidget()->objectName()};
        QObject::connect(stack, &QStackedWidget::currentChanged, stack,
                         [&] { pages << stack->currentWidget()->objectName(); });
        bool signInSeen = false;
        bool lockBeforeDashboard = true;
        QObject::connect(&app.app->root(), &RootView::dashboardChanged, stack,
                         [&] { lockBeforeDashboard = lockBeforeDashboard && !stack->isVisible(); });
        // Longer than any moment a start could think enough to wait.
        QTimer::singleShot(1500, stack, [&] {
            signInSeen = app.app->root().findChild<QWidget*>("signIn") != nullptr;
            held.release();
        });
        ASSERT_TRUE(waitFor([&] { return !state.account().isRestoringSession(); }))
            << "the saved session is read";
        EXPECT_FALSE(signInSeen) << "the sign-in screen was built before the read answered";
        const RootView::Screen expected = c.saved ? RootView::Screen::dashboard : RootView::Screen::signIn;
        EXPECT_EQ(app.app->root().screen(), expected);
        EXPECT_EQ(pages.first().toStdString(), "restoringSession");
        EXPECT_EQ(pages.size(), 2) << pages.join(u' ').toStdString();
        EXPECT_EQ(pages.last().toStdString(), c.saved ? "dashboardPage" : "signIn")
            << pages.join(u' ').toStdString();
        EXPECT_EQ(app.app->root().isLockScreenShown(), c.saved && c.locked);
        if (c.locked) {
            EXPECT_TRUE(lockBeforeDashboard) << "the dashboard showed before the lock screen";
        }
        if (c.saved) {
            EXPECT_FALSE(app.app->root().findChild<QWidget*>("signIn"));
        }
    }
}

// A saved session's workspace is built behind the empty page. When the service answers at once it shows
// once, already with the user's chats; a slow answer brings it on its loading page after the wait; a
// rejected session goes straight to the sign-in screen without a workspace ever made.
TEST_F(ShellTest, ASavedSessionsWorkspaceShowsOnceWithWhatItHolds) {
    enum class Answer { fast, slow, rejected };
    for (const Answer answer : {Answer::fast, Answer::slow, Answer::rejected}) {
        SCOPED_TRACE(answer == Answer::fast ? "fast" : answer == Answer::slow ? "slow" : "rejected");
        leaveSavedSession();
        const auto cleanUp = qScopeGuard([&] {
            SessionCookies::clear(cookies);
            run(SessionCookies::flush());
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = true; // as a new process starts
        });
        if (answer == Answer::slow)
            hooks.delayNext("GET", "/api/auth/me", 1500);
        if (answer == Answer::rejected)
            hooks.respondNext("GET", "/api/auth/me", 401, R"({"error":"Unauthorized"})");
        // However slow this machine, a fast answer is waited for; a slow one is not.
        const int wait = answer == Answer::slow ? 50 : 60000;
        // How often the chat's toolbar is painted: once as the workspace first shows, not once more with
        // the rest of the window.
        struct Paints : QObject {
            int count = 0;
            bool eventFilter(QObject* watched, QEvent* event) override {
                count += event->type() == QEvent::Paint && watched->objectName() == u"chatToolbar";
                return false;
            }
        } toolbarPaints;
        qApp->installEventFilter(&toolbarPaints);
        LockedApp app(services(), appServices(), std::make_shared<OwnerAnswers>(), [wait](AppState& store) {
            store.account().setFirstAnswerWaitMs(wait);
            launch(store.account().start());
        });
        AppState& state = app.state;
        RootView& root = app.app->root();
        auto* stack = root.findChild<QStackedWidget*>();
        ASSERT_TRUE(stack);
        // Each page the window turns to, with the detail the workspace shows and the chats it lists.
        QStringList shown;
        QObject::connect(stack, &QStackedWidget::currentChanged, stack, [&] {
            QString page = stack->currentWidget()->objectName();
            if (DashboardView* dashboard = root.dashboard();
                dashboard && stack->currentWidget()->isAncestorOf(dashboard))
                page += QStringLiteral("/%1/%2").arg(
                    dashboard->isShowingLoading() ? QStringLiteral("loading")
                                                  : dashboard->currentDetail()->objectName(),
                    state.chats().conversations().empty() ? QStringLiteral("none") : QStringLiteral("chats"));
            shown << page;
        });
        bool made = false;
        QObject::connect(&root, &RootView::dashboardChanged, stack, [&] { made = made || root.dashboard(); });
        ASSERT_TRUE(waitFor([&] { return !state.account().isRestoringSession(); }, 10000));
        switch (answer) {
        case Answer::fast:
            EXPECT_EQ(shown.join(u' ').toStdString(), "dashboardPage/chatView/chats");
            ASSERT_TRUE(waitFor([&] { return toolbarPaints.count > 0; })) << "the workspace is painted";
            QCoreApplication::processEvents();
            EXPECT_EQ(toolbarPaints.count, 1) << "the workspace's first frame paints its views once";
            break;
        case Answer::slow:
            EXPECT_EQ(shown.join(u' ').toStdString(), "dashboardPage/loading/none");
            ASSERT_TRUE(waitFor([&] { return !state.account().isLoadingUser(); }, 10000));
            EXPECT_EQ(root.dashboard()->currentDetail()->objectName(), "chatView");
            EXPECT_FALSE(state.chats().conversations().empty());
            break;
        case Answer::rejected:
            EXPECT_EQ(shown.join(u' ').toStdString(), "signIn");
            EXPECT_FALSE(made) << "a workspace was assembled for a rejected session";
            EXPECT_FALSE(root.dashboard());
            break;
        }
    }
}

// While the lock screen shows, no command, shortcut, menu entry or link opens anything; a link waits
// for the unlock.
TEST_F(ShellTest, WhileLockedNothingOpensAndLinksWaitForTheUnlock) {
    LockedApp locked(services(), appServices());
    AppState& state = locked.state;
    run(auth->login(kEmail, kPassword));
    state.account().setIsLoggedIn(true);
    QMenu* menu = locked.app->window().findChild<QMenu*>("applicationMenu");
    ASSERT_TRUE(menu);
    DashboardView* dashboard = locked.app->root().dashboard();
    ASSERT_TRUE(dashboard);
    QAction* settingsEntry = locked.app->command(CommandId::settings);
    ASSERT_TRUE(settingsEntry);
    ASSERT_TRUE(waitFor([&] { return menu->actions().contains(settingsEntry); }))
        << "Settings... is in the menu";

    locked.lock.setLocked(true);
    ASSERT_TRUE(locked.app->root().isLockScreenShown());
    settingsEntry->trigger();
    QTest::keyClick(&locked.app->window(), Qt::Key_Comma, Qt::ControlModifier);
    locked.app->openURLs({QStringLiteral("quorlai://device?code=ABCD-EFGH")});
    QAction* about = locked.app->command(CommandId::about);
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
    LockedApp locked(services(), appServices());
    AppState& state = locked.state;
    locked.lock.setLocked(true);
    locked.app->openURLs({QStringLiteral("quorlai://device?code=ABCD-EFGH")});
    run(auth->login(kEmail, kPassword));
    state.account().setIsLoggedIn(true);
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

// A locked start that restores a saved session builds the workspace out of sight, since a screen reader
// hears each widget that shows even for a moment; the application menu's commands but Quit are off until
// the unlock.
TEST_F(ShellTest, ALockedStartKeepsTheWorkspaceAndItsCommandsOutOfReach) {
    // Widgets of the workspace as they show.
    struct ShowWatch : QObject {
        QStringList shown;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() != QEvent::Show || !watched->isWidgetType())
                return false;
            for (QObject* up = watched; up; up = up->parent())
                if (up->objectName() == u"dashboardPage")
                    shown << watched->objectName() + u':' + QLatin1String(watched->metaObject()->className());
            return false;
        }
    } watch;
    leaveSavedSession();
    LockedApp locked(services(), appServices());
    RootView& root = locked.app->root();
    locked.lock.setLocked(true);
    qApp->installEventFilter(&watch);
    run(locked.state.account().start());
    ASSERT_TRUE(locked.state.account().isLoggedIn()) << "the saved session is restored";
    ASSERT_TRUE(root.isLockScreenShown());
    ASSERT_TRUE(root.dashboard());
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.shown, QStringList()) << "showed under the lock";

    QMenu* menu = locked.app->window().findChild<QMenu*>("applicationMenu");
    ASSERT_TRUE(menu);
    const auto enabledCommands = [menu] {
        QStringList enabled;
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled())
                enabled << action->objectName();
        return enabled;
    };
    EXPECT_EQ(enabledCommands(), QStringList{"app.quit"});

    locked.lock.setLocked(false);
    EXPECT_TRUE(root.dashboard()->isVisible());
    EXPECT_FALSE(watch.shown.isEmpty());
    EXPECT_TRUE(enabledCommands().contains("chat.new"));
    qApp->removeEventFilter(&watch);
}

// A shared conversation needs no account: its link opens over the sign-in screen, and waits behind the lock.
TEST_F(ShellTest, ASharedConversationOpensOverAnyScreenButNotTheLock) {
    LockedApp locked(services(), appServices());
    AppState& state = locked.state;
    RootView& root = locked.app->root();
    ASSERT_EQ(root.screen(), RootView::Screen::signIn);
    locked.app->openURLs({QStringLiteral("quorlai://share/tok-1")});
    ASSERT_TRUE(waitFor([&] { return root.findChild<SharedConversationView*>() != nullptr; }))
        << "the viewer opens over the sign-in screen";
    root.findChild<SharedConversationView*>()->close();
    ASSERT_TRUE(waitFor([&] { return root.findChild<SharedConversationView*>() == nullptr; }));

    run(auth->login(kEmail, kPassword));
    state.account().setIsLoggedIn(true);
    locked.lock.setLocked(true);
    ASSERT_TRUE(root.isLockScreenShown());
    locked.app->openURLs({QStringLiteral("quorlai://share/tok-2")});
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(root.findChild<SharedConversationView*>()) << "nothing opens over the lock screen";
    locked.lock.setLocked(false);
    ASSERT_TRUE(waitFor([&] { return root.findChild<SharedConversationView*>() != nullptr; }))
        << "the link opens once unlocked";
}

// "Sign out instead" keeps the lock screen up until the sign-out is done.
TEST_F(ShellTest, SignOutInsteadKeepsTheLockScreenUntilSignedOut) {
    LockedApp locked(services(), appServices());
    AppState& state = locked.state;
    run(auth->login(kEmail, kPassword));
    state.account().setIsLoggedIn(true);
    locked.lock.setLocked(true);
    RootView& root = locked.app->root();
    ASSERT_TRUE(root.isLockScreenShown());
    bool uncovered = false;
    QObject::connect(&root, &RootView::lockScreenShownChanged, &root,
                     [&](bool shown) { uncovered = uncovered || (!shown && state.account().isLoggedIn()); });
    hooks.delayNext("POST", "/api/auth/logout", 1000);
    auto* signOut = root.lockScreen()->findChild<QAbstractButton*>("signOutInsteadButton");
    ASSERT_TRUE(signOut);
    QTest::mouseClick(signOut, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !state.account().isLoggedIn(); })) << "the sign-out completes";
    EXPECT_FALSE(uncovered) << "the workspace showed while still signed in";
    EXPECT_FALSE(root.isLockScreenShown());
    EXPECT_FALSE(locked.lock.isLocked());
    EXPECT_EQ(root.screen(), RootView::Screen::signIn);
}

// The owner's check, held open until the test lets it refuse the password.
class HeldCheck : public DeviceOwnerAuthenticator {
public:
    DeviceOwnerMethod availableMethod() override {
        return {DeviceOwnerMethod::Kind::label, QStringLiteral("your password")};
    }
    QCoro::Task<DeviceOwnerAuthResult> authenticate(QString) override {
        m_answer.emplace();
        m_answer->start();
        QFuture<void> answered = m_answer->future();
        co_await answered;
        co_return DeviceOwnerAuthResult{DeviceOwnerAuthResult::Status::failed, QStringLiteral("Not it.")};
    }
    bool isChecking() const { return m_answer && !m_answer->future().isFinished(); }
    void refuse() { m_answer->finish(); }

private:
    std::optional<QPromise<void>> m_answer;
};

// Keys typed while the owner's password is checked, a space among them, press nothing: the field keeps the
// focus whether the check started from Return in it or from the Unlock button reached by Tab.
TEST_F(ShellTest, TypingWhileTheLockChecksThePasswordPressesNothing) {
    auto check = std::make_shared<HeldCheck>();
    LockedApp locked(services(), appServices(), check);
    RootView& root = locked.app->root();
    ASSERT_TRUE(signInAndLock(locked));
    LockScreenView* screen = root.lockScreen();
    auto* field = screen->findChild<QLineEdit*>("lockPassword");
    auto* unlock = screen->findChild<QAbstractButton*>("unlockButton");
    auto* signOut = screen->findChild<QAbstractButton*>("signOutInsteadButton");
    ASSERT_TRUE(field && unlock && signOut);
    int signOutPresses = 0;
    QObject::connect(signOut, &QAbstractButton::clicked, signOut, [&] { ++signOutPresses; });
    QWindow* window = locked.app->window().windowHandle();
    const auto typeKeys = [window](const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(window, *c);
    };
    ASSERT_EQ(QApplication::focusWidget(), field);
    for (const bool byButton : {false, true}) {
        SCOPED_TRACE(byButton ? "Unlock button" : "Return");
        typeKeys("first try");
        if (byButton) {
            QTest::keyClick(window, Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), unlock);
            QTest::keyClick(window, Qt::Key_Space);
        } else {
            QTest::keyClick(window, Qt::Key_Return);
        }
        ASSERT_TRUE(check->isChecking()) << "the check runs";
        if (!byButton) {
            const AppTheme chosen = locked.theme.theme();
            const std::pair<AppTheme, const char*> shots[] = {{AppTheme::quorlaiLight, "light"},
                                                              {AppTheme::quorlaiDark, "dark"}};
            for (const auto& [theme, mode] : shots) {
                locked.theme.setTheme(theme);
                saveScreenshot(locked.app->window(), QStringLiteral("shell-locked-checking-") + mode);
            }
            locked.theme.setTheme(chosen);
        }
        EXPECT_EQ(QApplication::focusWidget(), field);
        const QString during = field->text();
        typeKeys("second try");
        EXPECT_EQ(field->text().toStdString(), during.toStdString())
            << "the field took keys during the check";
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(signOutPresses, 0);
        check->refuse();
        ASSERT_TRUE(waitFor([&] { return !screen->isPrompting(); }));
        EXPECT_EQ(screen->error(), "Not it.");
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_TRUE(field->isEnabled() && !field->isReadOnly());
    }
    EXPECT_TRUE(locked.state.account().isLoggedIn());
    EXPECT_TRUE(locked.app->root().isLockScreenShown());
}

// A signal ends the app without closing its window: the window goes with the application object, the lock
// screen in it. After a wrong password and a few more letters that is no reason to build anything there.
TEST_F(ShellTest, TheAppEndsWithTheLockScreenShowingAnErrorAndLetters) {
    auto check = std::make_shared<HeldCheck>();
    LockedApp locked(services(), appServices(), check);
    signIn();
    LockScreenView* screen = locked.lockSignedIn();
    ASSERT_TRUE(screen);
    auto* field = screen->findChild<QLineEdit*>("lockPassword");
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QStringLiteral("wrong"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(check->isChecking());
    check->refuse();
    ASSERT_TRUE(waitFor([&] { return !screen->isPrompting(); }));
    ASSERT_EQ(screen->error(), "Not it.");
    QTest::keyClicks(field, QStringLiteral("abc"));
    ASSERT_EQ(field->text().toStdString(), "abc");
    ASSERT_TRUE(screen->isVisible());

    QPointer<QLineEdit> gone(field);
    locked.app->delegate().applicationWillTerminate();
    locked.app.reset();
    EXPECT_FALSE(gone);
}

// As Tab moves through the lock screen, one control at a time reports the focus to a screen reader, the
// one that has it, and each has a name.
TEST_F(ShellTest, OnTheLockScreenOnlyTheFocusedNamedControlReportsTheFocus) {
    LockedApp locked(services(), appServices());
    ASSERT_TRUE(signInAndLock(locked));
    const auto reportingFocus = [&] {
        QStringList found;
        QList<QWidget*> widgets = locked.app->window().findChildren<QWidget*>();
        widgets << &locked.app->window();
        for (QWidget* widget : std::as_const(widgets)) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
            if (widget->isVisible() && face && face->state().focused)
                found << (face->text(QAccessible::Name).isEmpty()
                              ? QStringLiteral("<unnamed %1>").arg(widget->metaObject()->className())
                              : face->text(QAccessible::Name));
        }
        return found;
    };
    QWindow* window = locked.app->window().windowHandle();
    QTest::keyClick(window, 'x'); // Unlock takes the focus once there is something to check
    for (const char* expected : {"Password", "Unlock", "Sign out instead", "Password"}) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(reportingFocus(), QStringList{QString::fromLatin1(expected)});
        QTest::keyClick(window, Qt::Key_Tab);
    }
}

// Each root state in light and dark, for a person to look at.
TEST_F(ShellTest, Screenshots) {
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        SCOPED_TRACE(mode.toStdString());
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);
        UserDefaults::remove(UpdateService::requiredUpdateKey);
        cookies.deleteAll();
        {
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = true;
        }
        AppState state(services());
        UpdateService updates(QStringLiteral("1.0.0"));
        auto app = makeApp(state, updates, theme);
        saveScreenshot(app->window(), "shell-signed-out-" + mode);
        {
            // On first start the way to make an account shows without scrolling.
            auto* signUp = app->window().findChild<QWidget*>("signUpLink");
            auto* page = signUp ? signUp->parentWidget() : nullptr;
            while (page && !qobject_cast<QAbstractScrollArea*>(page))
                page = page->parentWidget();
            ASSERT_TRUE(signUp && page);
            auto* viewport = static_cast<QAbstractScrollArea*>(page)->viewport();
            EXPECT_TRUE(
                viewport->rect().contains(QRect(signUp->mapTo(viewport, QPoint(0, 0)), signUp->size())))
                << "Sign Up is below the fold";
        }

        const QSize signedOut = app->window().size();
        run(auth->login(kEmail, kPassword));
        if (!dark)
            run(chat->createConversation("First steps", ConversationKind::chat));
        state.account().setIsLoggedIn(true);
        ASSERT_TRUE(run(state.account().loadUser(3)));
        QCoreApplication::processEvents();
        EXPECT_EQ(app->window().size(), signedOut) << "signing in keeps the window's size";
        shootSizes(*app, state, "shell-dashboard", mode);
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
        run(state.account().signOut(false));
    }
}

} // namespace
} // namespace quorlai::test
