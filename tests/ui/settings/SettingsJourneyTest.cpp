#include "SettingsFixture.h"
#include "app/AccountSession.h"
#include "app/ModelSelection.h"
#include "platform/ConfigFileOpener.h"
#include "start/AppTheme.h"
#include "start/MainWindow.h"
#include "support/Screenshot.h"
#include "support/mcp/ScriptedServer.h"
#include "ui/settings/CodeSettingsView.h"
#include "ui/settings/UsageView.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/ProfilePopoverView.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SidebarView.h"
#include "update/UpdateService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

namespace quorlai::test {
namespace {

class SettingsJourneyTest : public SettingsTest {
protected:
    // The real window against the stand-in service, signed in, with its dashboard shown.
    struct App {
        App(AppState& store, const QString& serviceURL, const AppServices& services)
            : updates(UpdateServiceOptions{.versionOverride = QStringLiteral("1.0.0"), .baseURL = serviceURL}),
              app(store, updates, theme, services) {}
        // The declaration order matters: app is built from references to updates and theme, so
        // both must be declared before it. Members are destroyed in reverse, so app also goes away
        // while the two still exist.
        UpdateService updates;
        ThemeManager theme{[] { return false; }};
        QuorlAIApp app;
    };

    // The caller owns the returned window, while the store stays outside App and is only
    // referenced by it. The checks here are EXPECT rather than ASSERT because ASSERT can only be
    // used in a function returning void; a failed wait is recorded and the shell is returned all
    // the same.
    std::unique_ptr<App> launch() {
        signIn();
        AppState& store = makeState();
        auto shell = std::make_unique<App>(store, server.baseUrl(), appServices());
        shell->app.launch();
        shell->app.window().resize(1200, 760);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&shell->app.window()));
        run(store.account().start());
        EXPECT_TRUE(
            waitFor([&] { return shell->app.root().dashboard() && !store.account().isLoadingUser(); }));
        return shell;
    }

    // Opens Settings with Ctrl+, as a user does.
    static SettingsView* openSettings(QuorlAIApp& app) {
        DashboardView& dashboard = *app.root().dashboard();
        // Qt matches a window's shortcuts only while that window is active, so the key press has
        // to wait for activation. Without it Ctrl+, could be dropped and no sheet would appear.
        app.window().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&app.window()));
        QTest::keyClick(&app.window(), Qt::Key_Comma, Qt::ControlModifier);
        EXPECT_TRUE(waitFor([&] { return dashboard.findChild<SettingsView*>() != nullptr; }));
        SettingsView* window = dashboard.findChild<SettingsView*>();
        // The sheet may be missing if the wait timed out. Null is then returned, and the callers
        // stop on it with ASSERT_TRUE.
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    // The named widget the window shows now: rows built again show themselves through a posted call,
    // and the old ones are hidden and deleted later.
    template <typename T = QWidget> static T* shownIn(QWidget* window, const QString& name) {
        // The first call delivers the posted calls that show new rows. Deferred deletes need the
        // second, explicit call, because a plain sendPostedEvents() does not carry them out when
        // control has not returned to the event loop.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (T* candidate : window->findChildren<T*>(name))
            if (candidate->isVisibleTo(window))
                return candidate;
        return nullptr;
    }
};

// A signed-in user opens Settings with Ctrl+, names themselves, switches memory off and picks a theme.
TEST_F(SettingsJourneyTest, OpenWithShortcutPersonalizeSwitchMemoryAndTheme) {
    std::unique_ptr<App> shell = launch();
    QuorlAIApp& app = shell->app;
    ThemeManager& appTheme = shell->theme;
    DashboardView& dashboard = *app.root().dashboard();
    SettingsView* window = openSettings(app);
    ASSERT_TRUE(window);
    EXPECT_TRUE(dashboard.isSheetRaised(DashboardSheet::settings));

    // A failed ASSERT inside this lambda leaves only the lambda, so the test carries on after a
    // missed press. Steps that rely on a press should check its effect themselves.
    auto press = [&](const QString& name) {
        QAbstractButton* button = shownIn<QAbstractButton>(window, name);
        ASSERT_TRUE(button && button->isEnabled()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    };

    // A click on the open tab leaves it open and marked.
    press("settingsTab:general");
    EXPECT_EQ(window->selectedTab(), "general");
    EXPECT_TRUE(shownIn<QAbstractButton>(window, "settingsTab:general")->isChecked());

    // Personalization: a name, saved.
    press("settingsTab:personalization");
    // Typing starts only once the load has ended, so the arriving preferences cannot meet a
    // half-typed name.
    ASSERT_TRUE(waitFor([&] { return !window->personalization().state().isLoadingPreferences; }));
    QLineEdit* name = nullptr;
    for (auto* field : window->findChildren<QLineEdit*>("displayNameField"))
        if (field->isVisibleTo(window))
            name = field;
    ASSERT_TRUE(name);
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, "Grace");
    press("savePreferencesButton");
    ASSERT_TRUE(
        waitFor([&] { return window->personalization().state().preferencesSavedMessage.has_value(); }));
    // The name is read back through the service client instead of the window's state, which shows
    // that the save really reached the service.
    EXPECT_EQ(run(personalization->fetchPreferences()).displayName, "Grace");

    // Memory: switched off.
    press("settingsTab:memory");
    ASSERT_TRUE(waitFor([&] { return !window->memory().state().isLoadingMemories; }));
    press("memorySwitch");
    // The notice comes with the reply to the switch, so the list read next sees the saved setting.
    ASSERT_TRUE(waitFor([&] { return window->memory().state().memoryNoticeMessage.has_value(); }));
    EXPECT_FALSE(run(memories->listMemories()).memoryEnabled);

    // Appearance: a dark theme for the whole app.
    press("settingsTab:appearance");
    press("themeCard:nord");
    EXPECT_EQ(appTheme.theme(), AppTheme::nord);
    EXPECT_TRUE(appTheme.palette().isDark);

    press("settingsClose");
    ASSERT_TRUE(waitFor([&] { return !dashboard.isSheetRaised(DashboardSheet::settings); }));
    appTheme.setTheme(AppTheme::system);
    app.delegate().applicationWillTerminate();
}

// Settings from the keyboard: a model switched off, a memory forgotten, the usage sheet from the profile
// menu, and in the Code tab an MCP server added to the user's file and checked.
TEST_F(SettingsJourneyTest, ModelsMemoryUsageAndAnMCPServerInTheCodeTab) {
    const QString everything = referenceServerPath();
    // Skipping happens before HOME and the opener are changed, so there is nothing to undo at this
    // point.
    if (!QFileInfo::exists(everything))
        GTEST_SKIP() << "the MCP reference server from npm is not installed";
    // The user's configuration folder lives under a home of the test's own.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray realHome = qgetenv("HOME");
    // HOME changes before launch(), so the app under test starts with the temporary home already
    // in place.
    qputenv("HOME", QFile::encodeName(home.path()));
    // The destructor restores HOME on each way out, including an early return from a failed
    // ASSERT. It is declared after home, so the variable is put back before the temporary folder
    // is removed.
    struct RestoreHome {
        QByteArray value;
        ~RestoreHome() { qputenv("HOME", value); }
    } restoreHome{realHome};
    std::vector<std::pair<ConfigFileOpener::Action, QString>> opened;
    ConfigFileOpener::setHandlerForTesting([&](ConfigFileOpener::Action action, const QString& path) {
        opened.push_back({action, path});
        return true;
    });
    // Declared after opened, so the handler, which holds a reference to that vector, is cleared
    // before the vector is destroyed. The shell comes later still and is gone before either guard
    // runs.
    struct ResetOpener {
        ~ResetOpener() { ConfigFileOpener::setHandlerForTesting({}); }
    } resetOpener;

    std::unique_ptr<App> shell = launch();
    QuorlAIApp& app = shell->app;
    // launch() returns only the window; the store it created is reached through the fixture's
    // state.
    AppState& store = *state;
    DashboardView& dashboard = *app.root().dashboard();
    run(memories->addMemory(QStringLiteral("Prefers tea")));
    run(memories->addMemory(QStringLiteral("Lives in Oslo")));
    SettingsView* window = openSettings(app);
    ASSERT_TRUE(window);
    auto press = [&](const QString& name) {
        QAbstractButton* button = shownIn<QAbstractButton>(window, name);
        ASSERT_TRUE(button && button->isEnabled()) << name.toStdString();
        button->click();
    };

    // Models: the first one switched off, as the service then holds it.
    press("settingsTab:models");
    ASSERT_FALSE(store.models().modelCatalog().empty());
    const QString key = store.models().modelCatalog().front().key();
    press("modelSwitch:" + key);
    ASSERT_TRUE(waitFor([&] { return store.models().disabledModelIds().contains(key); }));

    // Memory: one forgotten, the other kept, on the service too.
    press("settingsTab:memory");
    // Loading being over is not enough, since that also holds before a load has begun. Asking for
    // two entries as well makes sure the list has arrived.
    ASSERT_TRUE(waitFor([&] {
        return !window->memory().state().isLoadingMemories && window->memory().state().memories.size() == 2;
    }));
    // Kept as a copy because the list is about to lose this entry, and its id is still needed for
    // the comparison below.
    const Memory forgotten = window->memory().state().memories.front();
    press(QStringLiteral("forgetMemory:%1").arg(forgotten.id));
    // Each poll asks the service again, so the wait ends when the deletion is stored there and not
    // merely when the row has left the window.
    ASSERT_TRUE(waitFor([&] { return run(memories->listMemories()).memories.size() == 1; }));
    EXPECT_EQ(window->memory().state().memories.size(), 1u);
    EXPECT_NE(window->memory().state().memories.front().id, forgotten.id);

    // Code: the server file is made and handed to the editor; the user adds a server there, reloads and
    // checks it.
    press("settingsTab:code");
    auto* code = shownIn<CodeSettingsView>(window, "codeSettingsView");
    ASSERT_TRUE(code);
    press("openMCPFileButton");
    // The expected path is built from the temporary home, so the comparison below also proves that
    // the app followed the changed HOME.
    const QString file = home.filePath(".quorlai/mcp.json");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(ConfigFileOpener::Action::openFile, file));
    ASSERT_TRUE(QFileInfo::exists(file));
    {
        // The enclosing braces close the file, and so flush it, before the reload reads it.
        // Truncate drops whatever the app wrote when it made the file.
        QFile config(file);
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The path takes the place of %1: for /x/index.js the arguments become ["/x/index.js",
        // "stdio"].
        config.write(
            QStringLiteral(R"({"mcpServers": {"everything": {"command": "node", "args": ["%1", "stdio"]}}})")
                .arg(everything)
                .toUtf8());
    }
    press("reloadButton");
    ASSERT_TRUE(waitFor([&] { return shownIn(code, "mcpServerRow") != nullptr; }));
    // Looks the label up anew on each call because a rebuilt row brings a new label. No visible
    // label gives an empty string.
    auto status = [&] {
        auto* label = shownIn<QLabel>(code, "mcpServerStatus");
        return label ? label->text() : QString();
    };
    EXPECT_EQ(status(), "Not started");
    QAbstractButton* check = shownIn<QAbstractButton>(code, "mcpServerCheck");
    ASSERT_TRUE(check && check->isEnabled());
    check->click();
    // An empty status counts as still waiting, which covers a moment without a label. A real node
    // process has to start, hence the limit of 60 seconds. An error text also ends the wait, and
    // the check after it then fails because the text does not end in " tools".
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() != "Starting…" && !status().isEmpty(); }, 60000));
    EXPECT_TRUE(status().endsWith(" tools")) << status().toStdString();
    press("settingsClose");
    ASSERT_TRUE(waitFor([&] { return !dashboard.isSheetRaised(DashboardSheet::settings); }));

    // Usage from the profile menu.
    dashboard.sidebar().toggleProfilePopover();
    ASSERT_TRUE(waitFor([&] { return dashboard.sidebar().profilePopover() != nullptr; }));
    auto* usageRow = dashboard.sidebar().profilePopover()->findChild<QAbstractButton*>("usageRow");
    ASSERT_TRUE(usageRow);
    usageRow->click();
    ASSERT_TRUE(waitFor([&] { return dashboard.findChild<UsageView*>() != nullptr; }));
    UsageView* usage = dashboard.findChild<UsageView*>();
    // The view exists before its figures do, so the screenshot waits until it is visible and has
    // finished loading.
    ASSERT_TRUE(waitFor([&] { return usage->isVisible() && !usage->isLoading(); }));
    EXPECT_TRUE(dashboard.isSheetRaised(DashboardSheet::usage));
    saveScreenshot(*usage, "settings-journey-usage");
    usage->reject();
    ASSERT_TRUE(waitFor([&] { return !dashboard.isSheetRaised(DashboardSheet::usage); }));
    app.delegate().applicationWillTerminate();
}

} // namespace
} // namespace quorlai::test
