/*
 * Checks how a dashboard collects its pages, sheets, actions and workspace pieces in
 * DashboardParts. Parts are added first, then assemble() takes them over and returns a list of
 * problems, which is empty when all is well; later additions are refused and reported. One test
 * signs in twice through RootView and looks at the result, the other builds dashboards by hand and
 * breaks one rule per case.
 */
#include "ui/parts/DashboardParts.h"

#include "app/AccountSession.h"
#include "support/Wait.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/settings/SettingsTabViews.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/DashboardFixture.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QAction>
#include <QLabel>

namespace quorlai::test {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class DashboardPartsTest : public DashboardTest {};

// Each sign-in makes a dashboard with parts of its own: the areas add theirs once to it, and nothing
// of the earlier dashboard's is left over or added twice.
TEST_F(DashboardPartsTest, SigningInAgainGivesAFreshDashboardItsOwnParts) {
    AppState& s = signedInState();
    UpdateService updates{QStringLiteral("1.0.0")};
    RootView root(s, updates, theme, context());
    DashboardView* first = root.dashboard();
    ASSERT_TRUE(first);
    // A QPointer turns null when its object is destroyed, so the check after signing out is valid
    // where a plain pointer would dangle.
    const QPointer<DashboardParts> firstParts = &first->parts();
    EXPECT_EQ(first->parts().problems(), QStringList());

    // The dashboard and its parts are expected to be gone as soon as this returns: no event loop
    // runs before the checks, so a deferred deletion would fail them.
    s.account().setIsLoggedIn(false);
    EXPECT_FALSE(root.dashboard());
    EXPECT_FALSE(firstParts) << "the parts go with their dashboard";
    s.account().setIsLoggedIn(true);
    DashboardView* second = root.dashboard();
    ASSERT_TRUE(second);
    const DashboardParts& parts = second->parts();
    EXPECT_EQ(parts.problems(), QStringList()) << "nothing was added twice";
    for (const char* id :
         {SettingsPageId::general, SettingsPageId::dataPrivacy, SettingsPageId::code,
          SettingsPageId::accessTokens, SettingsPageId::approveDevice, SettingsPageId::account})
        EXPECT_TRUE(parts.settingsPage(QString::fromLatin1(id))) << id;
    EXPECT_EQ(parts.settingsPages().size(), 13u);
    for (DashboardSheet sheet :
         {DashboardSheet::settings, DashboardSheet::requestFeature, DashboardSheet::feedback,
          DashboardSheet::verifyEmail, DashboardSheet::usage})
        EXPECT_TRUE(parts.sheet(sheet)) << rawValue(sheet).toStdString();
    EXPECT_TRUE(parts.workspace().sessionPane && parts.workspace().fileTree && parts.workspace().statusBadge);
    // Actions are found by object name, which is their command id; a second settings action left
    // over or added twice would make this 2.
    EXPECT_EQ(second->findChildren<QAction*>(QString::fromLatin1(CommandId::settings)).size(), 1);
    EXPECT_EQ(
        parts.actions()
            .menuActions(QString::fromLatin1(AppMenu::application), QString::fromLatin1(AppMenu::firstGroup))
            .size(),
        1);

    // The settings window this dashboard opens gets this dashboard's pages.
    second->setSheetRaised(DashboardSheet::settings, true);
    auto* window = second->findChild<SettingsView*>();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pages().size(), 13u);
    // Closing the window clears the raised flag, possibly only after the event loop has run, hence
    // the wait.
    window->reject();
    ASSERT_TRUE(waitFor([&] { return !second->isSheetRaised(DashboardSheet::settings); }));
}

// Minimal page creator for the cases below; it ignores the settings window it is given.
QWidget* label(SettingsView&) {
    return new QLabel(QStringLiteral("page"));
}

// What would be dropped or shadowed is reported, and the settings window's own part stays as added first.
TEST_F(DashboardPartsTest, DuplicatesAndSectionsWithoutAPageAreReported) {
    AppState& s = signedInState();
    const size_t ownPages = settingsWindowPages().size();
    // Each case adds parts on top of the settings window's own and names the one problem it must
    // cause.
    const struct {
        const char* name;
        std::function<void(DashboardParts&)> add;
        const char* reported;
    } cases[] = {
        {"a page added twice",
         [](DashboardParts& p) {
             p.addSettingsPage({.id = SettingsPageId::code, .title = "Code", .create = label});
             p.addSettingsPage({.id = SettingsPageId::code, .title = "Code", .create = label});
         },
         "settings page code was added twice"},
        {"a page of the window's own added again",
         [](DashboardParts& p) { p.addSettingsPage({.id = SettingsPageId::general, .title = "General"}); },
         "settings page general was added twice"},
        {"a section of a page nobody adds",
         [](DashboardParts& p) {
             // "generl" matches no page id, so this section has no page to belong to.
             p.addSettingsPage({.id = SettingsPageId::account, .create = label, .sectionOf = "generl"});
         },
         "settings page account is a section of generl, which is no page of the list"},
        {"a sheet added twice", [](DashboardParts& p) { p.addSheet(DashboardSheet::settings, {}); },
         "sheet settings was added twice"},
        {"a shortcut taken",
         [](DashboardParts& p) {
             // The id is new, so only the shortcut, which the settings command already holds, can
             // cause the report.
             p.addAction({"other.command", "Other", QKeySequence(Qt::CTRL | Qt::Key_Comma), {}, {}, [] {}});
         },
         "action other.command repeats the id or shortcut of another"},
        {"an id taken",
         [](DashboardParts& p) {
             // No shortcut is given, so here the id alone clashes.
             p.addAction({CommandId::settings, "Other", {}, {}, {}, [] {}});
         },
         "action app.settings repeats the id or shortcut of another"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DashboardView d(s, theme, context());
        // The window's own parts go in first, which makes the case's additions the duplicates.
        addSettingsWindow(d.parts());
        c.add(d.parts());
        const QStringList problems = d.assemble();
        ASSERT_EQ(problems.size(), 1) << problems.join(u'\n').toStdString();
        EXPECT_EQ(problems.first(), QString::fromLatin1(c.reported));
        // At most one page may be new: the first case adds the code page twice, and keeping both
        // would give ownPages + 2.
        EXPECT_LE(d.parts().settingsPages().size(), ownPages + 1);
        // The second half checks that the stored entry is not empty. The duplicate sheet is added
        // as {}, so it would show here if it had replaced the first.
        EXPECT_TRUE(d.parts().sheet(DashboardSheet::settings) && *d.parts().sheet(DashboardSheet::settings))
            << "the first settings sheet stays";
        EXPECT_EQ(d.findChildren<QAction*>().size(), 1) << "one command per id and shortcut";
    }

    // After the dashboard took its parts nothing joins it unnoticed.
    DashboardView d(s, theme, context());
    addSettingsWindow(d.parts());
    // From here on the list of parts is closed; the empty result means that the problems below
    // come from the late additions alone.
    EXPECT_EQ(d.assemble(), QStringList());
    d.parts().addSettingsPage({.id = SettingsPageId::code, .title = "Code", .create = label});
    d.parts().addAction({"late.command", "Late", {}, {}, {}, [] {}});
    // A late part is left out altogether, and problems() goes on growing after assemble() has
    // returned.
    EXPECT_FALSE(d.parts().settingsPage(SettingsPageId::code));
    EXPECT_FALSE(d.parts().actions().action("late.command"));
    EXPECT_EQ(
        d.parts().problems(),
        (QStringList{QStringLiteral("settings page code was added after the dashboard was assembled"),
                     QStringLiteral("action late.command was added after the dashboard was assembled")}));
}

} // namespace
} // namespace quorlai::test
