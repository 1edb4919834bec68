#include "SettingsFixture.h"

#include "support/Screenshot.h"

namespace quorlai::test {
namespace {

using SettingsScreenshotsTest = SettingsTest;

// Every tab of the window in light and dark, for a person to look at.
TEST_F(SettingsScreenshotsTest, EveryTab) {
    signedInState();
    hooks.call("POST", "/__test/account",
               {{"email", kStoreEmail}, {"totalCredits", 20}, {"usedCredits", 7.5}, {"verified", false}});
    ASSERT_TRUE(run(state->refreshAccount(1)));
    ChatPreferencesUpdate update;
    update.displayName = QStringLiteral("Ada");
    update.country = QStringLiteral("France");
    update.unitSystem = UnitSystem::metric;
    update.responseStyle = ResponseStyle::concise;
    update.customInstructions = QStringLiteral("Always show the calculation.");
    run(personalization->updatePreferences(update));
    for (const char* fact : {"I fly a DJI Mini 4 Pro", "I live in Lyon and cycle to work",
                             "I prefer answers with a short summary first, then the details, and always with the "
                             "sources named at the end"})
        run(memories->addMemory(QString::fromUtf8(fact)));
    run(state->setModelEnabled(state->modelCatalog()[2], false));

    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        SCOPED_TRACE(mode.toStdString());
        ThemeManager shade([dark] { return dark; });
        shade.setTheme(AppTheme::system);
        shade.refreshPalette();
        for (const QString& tab : SettingsView::allTabs()) {
            SCOPED_TRACE(tab.toStdString());
            view.reset(); // an open window would take the request itself
            navigation.setRequestedTab(tab);
            view = std::make_unique<SettingsView>(*state, shade, settingsServices());
            view->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
            ASSERT_TRUE(settled());
            if (tab == "General")
                view->setAppLockEnabled(false);
            QCoreApplication::processEvents();
            QString name = tab.toLower();
            name.replace(QRegularExpression("[^a-z]+"), "-");
            saveScreenshot(*view, "settings-" + name + "-" + mode);
        }
        view.reset();
    }
    theme.refreshPalette(); // the light palette again for the tests that follow
}

} // namespace
} // namespace quorlai::test
