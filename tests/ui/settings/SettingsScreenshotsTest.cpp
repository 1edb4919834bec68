#include "SettingsFixture.h"
#include "agent/config/ProjectConfigLoader.h"
#include "app/AccountSession.h"
#include "app/ModelSelection.h"
#include "support/Screenshot.h"
#include "ui/settings/CodeSettingsView.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <tuple>

namespace quorlai::test {
namespace {

using SettingsScreenshotsTest = SettingsTest;

// Every tab of the window in light and dark, for a person to look at.
TEST_F(SettingsScreenshotsTest, EveryTab) {
    signedInState();
    hooks.call("POST", "/__test/account",
               {{"email", kStoreEmail}, {"totalCredits", 20}, {"usedCredits", 7.5}, {"verified", false}});
    ASSERT_TRUE(run(state->account().refreshAccount(1)));
    ChatPreferencesUpdate update;
    update.displayName = QStringLiteral("Ada");
    update.country = QStringLiteral("France");
    update.unitSystem = UnitSystem::metric;
    update.responseStyle = ResponseStyle::concise;
    update.customInstructions = QStringLiteral("Always show the calculation.");
    run(personalization->updatePreferences(update));
    for (const char* fact :
         {"I fly a DJI Mini 4 Pro", "I live in Lyon and cycle to work",
          "I prefer answers with a short summary first, then the details, and always with the "
          "sources named at the end"})
        run(memories->addMemory(QString::fromUtf8(fact)));
    run(state->models().setModelEnabled(state->models().modelCatalog()[2], false));

    // The Code tab as the app provides it, over a folder with a server whose program is missing, so its
    // check fails at once.
    QTemporaryDir home;
    QDir().mkpath(home.filePath(".quorlai"));
    QFile mcp(home.filePath(".quorlai/mcp.json"));
    ASSERT_TRUE(mcp.open(QIODevice::WriteOnly));
    mcp.write(R"({"mcpServers": {"docs": {"url": "https://mcp.example.com/docs"},
                                 "broken": {"command": "/nonexistent/mcp-server", "args": ["--serve", "--port", "4000"]}}})");
    mcp.close();
    pages.push_back({.id = SettingsPageId::code,
                     .title = "Code",
                     .icon = "chevron.left.forwardslash.chevron.right",
                     .order = 90,
                     .create = [root = home.filePath(".quorlai")](SettingsView&) -> QWidget* {
                         return new CodeSettingsView(nullptr, ProjectConfigLoader(root), nullptr);
                     }});
    // The developer access pages in the list; the account screens have screenshots of their own.
    for (const auto& [id, title, icon, order] :
         {std::tuple{SettingsPageId::accessTokens, "Access tokens", "key", 110},
          std::tuple{SettingsPageId::approveDevice, "Approve a device", "laptopcomputer.and.arrow.down",
                     120}})
        pages.push_back(
            {.id = id, .title = title, .icon = icon, .group = "Developer access", .order = order});
    const QStringList tabs = open().tabs();

    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        SCOPED_TRACE(mode.toStdString());
        ThemeManager shade([dark] { return dark; });
        shade.setTheme(AppTheme::system);
        shade.refreshPalette();
        // At the size it opens at, at its smallest, and filling a large screen.
        const std::pair<QSize, QString> sizes[] = {
            {SettingsView::defaultSize, QString()},
            {SettingsView::smallestSize, QStringLiteral("-small")},
            {QSize(1920, 1080), QStringLiteral("-large")},
        };
        for (const QString& tab : tabs) {
            SCOPED_TRACE(tab.toStdString());
            view.reset(); // an open window would take the request itself
            navigation.setRequestedTab(tab);
            view = std::make_unique<SettingsView>(*state, shade, settingsServices());
            view->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
            ASSERT_TRUE(settled());
            if (tab == "general")
                view->general().setAppLockEnabled(false);
            if (tab == "code") {
                // A check's result does not push the tab sideways.
                view->resize(SettingsView::smallestSize);
                QAbstractButton* check = nullptr;
                ASSERT_TRUE(waitFor([&] {
                    const auto buttons = view->findChildren<QAbstractButton*>("mcpServerCheck");
                    check = buttons.size() == 2 ? buttons.back() : nullptr;
                    return check != nullptr;
                })) << "the servers are listed";
                check->click();
                ASSERT_TRUE(waitFor(
                    [&] {
                        for (QLabel* status : view->findChildren<QLabel*>("mcpServerStatus"))
                            if (status->text().startsWith("Failed"))
                                return true;
                        return false;
                    },
                    30000))
                    << "the check fails";
            }
            const QString& name = tab;
            for (const auto& [size, suffix] : sizes) {
                SCOPED_TRACE(suffix.toStdString());
                view->resize(size);
                // The new size reaches nested columns through a few rounds of posted layout requests.
                for (int round = 0; round < 3; ++round) {
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                    QCoreApplication::processEvents();
                }
                saveScreenshot(*view, "settings-" + name + suffix + "-" + mode);
                // The tab list is read whole, without scrolling.
                auto* list = view->findChild<QAbstractScrollArea*>("settingsSidebar");
                ASSERT_TRUE(list);
                if (size != SettingsView::smallestSize) {
                    EXPECT_FALSE(list->verticalScrollBar()->isVisible()) << "the tab list does not fit";
                }
                // Nothing is wider than the column it scrolls in, so nothing is cut off at the right.
                for (QScrollArea* area : view->findChildren<QScrollArea*>()) {
                    if (!area->isVisible() || !area->widget())
                        continue;
                    EXPECT_LE(area->widget()->width(), area->viewport()->width())
                        << area->objectName().toStdString();
                    EXPECT_EQ(area->horizontalScrollBar()->value(), 0);
                }
            }
        }
        view.reset();
    }
    theme.refreshPalette(); // the light palette again for the tests that follow
}

} // namespace
} // namespace quorlai::test
