#include "SettingsFixture.h"

#include "render/AppTheme.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

namespace quorlai::test {
namespace {

using SettingsJourneyTest = SettingsTest;

// A signed-in user opens Settings with Ctrl+, names themselves, switches memory off and picks a theme.
TEST_F(SettingsJourneyTest, OpenWithShortcutPersonalizeSwitchMemoryAndTheme) {
    signIn();
    AppState& store = makeState();
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager appTheme([] { return false; });
    QuorlAIApp app(store, updates, appTheme);
    app.launch();
    app.window().resize(1200, 760);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
    run(store.start());
    ASSERT_TRUE(waitFor([&] { return app.root().dashboard() && !store.isLoadingUser(); }));
    DashboardView& dashboard = *app.root().dashboard();

    app.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window()));
    QTest::keyClick(&app.window(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return dashboard.findChild<SettingsView*>() != nullptr; }));
    SettingsView* window = dashboard.findChild<SettingsView*>();
    view.reset();
    EXPECT_TRUE(dashboard.isSheetRaised(DashboardSheet::settings));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    auto press = [&](const QString& name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QAbstractButton* button = nullptr;
        for (auto* candidate : window->findChildren<QAbstractButton*>(name))
            if (candidate->isVisibleTo(window))
                button = candidate;
        ASSERT_TRUE(button && button->isEnabled()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    };

    // Personalization: a name, saved.
    press("settingsTab:Personalization");
    ASSERT_TRUE(waitFor([&] { return !window->state().isLoadingPreferences; }));
    QLineEdit* name = nullptr;
    for (auto* field : window->findChildren<QLineEdit*>("displayNameField"))
        if (field->isVisibleTo(window))
            name = field;
    ASSERT_TRUE(name);
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, "Grace");
    press("savePreferencesButton");
    ASSERT_TRUE(waitFor([&] { return window->state().preferencesSavedMessage.has_value(); }));
    EXPECT_EQ(run(personalization->fetchPreferences()).displayName, "Grace");

    // Memory: switched off.
    press("settingsTab:Memory");
    ASSERT_TRUE(waitFor([&] { return !window->state().isLoadingMemories; }));
    press("memorySwitch");
    ASSERT_TRUE(waitFor([&] { return window->state().memoryNoticeMessage.has_value(); }));
    EXPECT_FALSE(run(memories->listMemories()).memoryEnabled);

    // Appearance: a dark theme for the whole app.
    press("settingsTab:Appearance");
    press("themeCard:nord");
    EXPECT_EQ(appTheme.theme(), AppTheme::nord);
    EXPECT_TRUE(appTheme.palette().isDark);

    press("settingsClose");
    ASSERT_TRUE(waitFor([&] { return !dashboard.isSheetRaised(DashboardSheet::settings); }));
    appTheme.setTheme(AppTheme::system);
    app.delegate().applicationWillTerminate();
}

} // namespace
} // namespace quorlai::test
