/*
 * Drives the sidebar's local half: projects, their sessions, badges, the cloud entry and the
 * dialogs that guard closing and deleting. Tests prepare the store and workspace, show the
 * sidebar, act through clicks or its public methods, and then check both the widgets and the
 * shared state behind them. Widgets are looked up again after an action, since a row or button may
 * have been replaced. Changes that arrive through events are waited for, and dialogs are found
 * among the top-level windows. The last tests cover the status badge alone, including its contrast
 * in both appearances.
 */
#include "HistoryFixture.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/ApprovalQueue.h"
#include "render/Symbols.h"
#include "ui/agent/AgentStatusBadgeView.h"
#include "ui/history/CodingSessionRow.h"
#include "ui/history/SyncedSessionsSection.h"
#include "ui/kit/ShellStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace quorlai::test {
namespace {

// isVisibleTo() asks whether a row would show if root did, so rows hidden inside the sidebar are
// skipped while the state of the window itself does not matter.
std::vector<CodingSessionRow*> rowsOf(QWidget& root) {
    std::vector<CodingSessionRow*> rows;
    for (auto* row : root.findChildren<CodingSessionRow*>())
        if (row->isVisibleTo(&root))
            rows.push_back(row);
    return rows;
}

// Returns null when the session has no visible row. Tests call this anew after each change instead
// of keeping the pointer.
CodingSessionRow* rowFor(QWidget& root, const AgentSession* session) {
    for (auto* row : rowsOf(root))
        if (row->session() == session)
            return row;
    return nullptr;
}

// Matches by root path, not by name, and returns null once the project's section is gone.
QWidget* sectionFor(QWidget& root, const WorkspaceScope& project) {
    for (auto* section : root.findChildren<QWidget*>("projectSection"))
        if (section->isVisibleTo(&root) && section->property("projectRoot").toString() == project.root())
            return section;
    return nullptr;
}

RowButton* headerFor(QWidget& root, const WorkspaceScope& project) {
    QWidget* section = sectionFor(root, project);
    return section ? section->findChild<RowButton*>("projectHeader") : nullptr;
}

// Polls for up to 5 seconds, as the dialog may appear only after events have run. The wait's own
// result is dropped because a null return already says that nothing was found, so callers have to
// check for it. This works because the request methods return while their dialog is still open.
QMessageBox* openAlert(const char* name) {
    QMessageBox* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w);
                    box && box->objectName() == name && box->isVisible())
                    found = box;
            return found != nullptr;
        },
        5000);
    return found;
}

// Sends the events straight to the widget, so the result does not depend on where the real pointer
// is. Only this widget is told; its parents and children receive nothing.
void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}

TEST_F(CodingSidebarTest, EmptySidebarAddsChosenFoldersAndReportsThemOnce) {
    CodingHistoryView& sidebar = showSidebar(theme);
    EXPECT_TRUE(sidebar.findChild<QWidget*>("noProjectState")->isVisible());
    EXPECT_TRUE(sidebar.syncedSessions()->isVisible());
    EXPECT_TRUE(store->sessions().empty());

    // An empty choice stands for a cancelled folder dialog: no project is added and no event is
    // reported.
    chosen = {};
    QTest::mouseClick(sidebar.findChild<QToolButton*>("addProjectButton"), Qt::LeftButton);
    EXPECT_TRUE(workspace->projects().isEmpty());
    EXPECT_TRUE(events.empty());

    // Two folders chosen together give one event with a count of 2, not two events. Each project
    // gets its first session, and the last folder chosen becomes the active project.
    chosen = {makeProject("alpha"), makeProject("beta")};
    QTest::mouseClick(sidebar.findChild<QToolButton*>("addProjectButton"), Qt::LeftButton);
    ASSERT_EQ(workspace->projects().size(), 2);
    EXPECT_EQ(workspace->activeProjectID(), chosen[1]);
    EXPECT_EQ(store->sessionsForProject(chosen[0]).size(), 1u);
    EXPECT_EQ(store->sessionsForProject(chosen[1]).size(), 1u);
    ASSERT_EQ(events.size(), 1u);
    const auto* opened = std::get_if<AnalyticsEvent::WorkspaceOpened>(&events[0].payload());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->count, 2);
    EXPECT_EQ(opened->source, "sidebar");
    EXPECT_FALSE(sidebar.findChild<QWidget*>("noProjectState")->isVisible());
    // Only the active project's remembered session shows as selected.
    const auto rows = rowsOf(sidebar);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto* r) { return r->isSelected(); }), 1);
    EXPECT_EQ(rowFor(sidebar, store->selectedSession(chosen[1]))->isSelected(), true);
}

TEST_F(CodingSidebarTest, SelectingRowsAndHeadersMovesTheActiveProject) {
    const WorkspaceScope alpha = openProject("alpha");
    AgentSession* a1 = addSession(alpha, "Alpha one");
    AgentSession* a2 = addSession(alpha, "Alpha two");
    const WorkspaceScope beta = openProject("beta");
    AgentSession* b1 = addSession(beta, "Beta one");
    store->rememberSelection(a1);
    CodingHistoryView& sidebar = showSidebar(theme);
    // Both are set so that the click on a local row has to clear them. Otherwise the cloud page or
    // a synced transcript would stay in front of the chosen session.
    cloud.setShowingCloud(true);
    cloud.setSyncedSession(SyncedSessionRef{"9", "Old"});

    QTest::mouseClick(rowFor(sidebar, a2), Qt::LeftButton);
    EXPECT_EQ(workspace->activeProjectID(), alpha.root());
    EXPECT_EQ(store->selectedSession(alpha.root()), a2);
    EXPECT_FALSE(cloud.isShowingCloud());
    EXPECT_FALSE(cloud.syncedSession());
    // The null check matters while the list is being updated, when the session may have no row for
    // a moment.
    ASSERT_TRUE(waitFor([&] { return rowFor(sidebar, a2) && rowFor(sidebar, a2)->isSelected(); }));
    EXPECT_FALSE(rowFor(sidebar, b1)->isSelected());

    // A header makes its project active and keeps that project's own selection.
    cloud.setShowingCloud(true);
    QTest::mouseClick(headerFor(sidebar, beta), Qt::LeftButton);
    EXPECT_EQ(workspace->activeProjectID(), beta.root());
    EXPECT_FALSE(cloud.isShowingCloud());
    EXPECT_EQ(store->selectedSession(alpha.root()), a2);
    EXPECT_TRUE(rowFor(sidebar, b1)->isSelected());
    EXPECT_FALSE(rowFor(sidebar, a2)->isSelected());
    EXPECT_EQ(headerFor(sidebar, beta)->accessibleName(), "Project beta");
    EXPECT_EQ(headerFor(sidebar, beta)->toolTip(), beta.root());
}

TEST_F(CodingSidebarTest, NewSessionStopsAtSixPerProject) {
    const WorkspaceScope alpha = openProject("alpha");
    // Five sessions leave room for one more, so the single click below reaches the limit of six.
    for (int i = 1; i <= 5; ++i)
        addSession(alpha, QStringLiteral("S%1").arg(i));
    const WorkspaceScope beta = openProject("beta");
    addSession(beta, "B");
    CodingHistoryView& sidebar = showSidebar(theme);
    cloud.setSyncedSession(SyncedSessionRef{"3", "Synced"});

    auto* add = sectionFor(sidebar, alpha)->findChild<RowButton*>("newSessionButton");
    ASSERT_TRUE(add);
    EXPECT_EQ(add->accessibleName(), "New session in alpha");
    EXPECT_EQ(add->toolTip(), "Start another session in alpha. It runs alongside the ones already going.");
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(workspace->activeProjectID(), alpha.root());
    EXPECT_FALSE(cloud.syncedSession());
    ASSERT_EQ(store->sessionsForProject(alpha.root()).size(), 6u);
    // The new session is the last of its project and becomes the selected one.
    EXPECT_EQ(store->selectedSession(alpha.root()), store->sessionsForProject(alpha.root()).back());
    // At the limit the notice takes the place of the button, so the add pointer must not be used
    // after this point.
    ASSERT_TRUE(
        waitFor([&] { return sectionFor(sidebar, alpha)->findChild<QLabel*>("sessionLimitNotice"); }));
    EXPECT_EQ(sectionFor(sidebar, alpha)->findChild<QLabel*>("sessionLimitNotice")->text(),
              "Up to 6 sessions per project");
    EXPECT_FALSE(sectionFor(sidebar, alpha)->findChild<RowButton*>("newSessionButton"));

    // The action itself refuses a seventh.
    sidebar.newSession(alpha);
    EXPECT_EQ(store->sessionsForProject(alpha.root()).size(), 6u);
}

TEST_F(CodingSidebarTest, RowsShowStateProgressAndCloseControl) {
    const WorkspaceScope alpha = openProject("alpha");
    struct Case {
        AgentRunStatus status;
        int done;
        int total;
        QString state;
        QString progress;
    };
    // A total of 0 gives no progress text, while 0 of 3 is still shown as 0/3. Idle is the one
    // status here without a badge.
    const std::vector<Case> cases{{AgentRunStatus::idle, 0, 0, "Not started", ""},
                                  {AgentRunStatus::succeeded, 0, 3, "Finished", "0/3"},
                                  {AgentRunStatus::failed, 2, 5, "Failed", "2/5"},
                                  {AgentRunStatus::stopped, 1, 1, "Stopped", "1/1"},
                                  {AgentRunStatus::running, 0, 0, "Running", ""}};
    std::vector<AgentSession*> sessions;
    for (const Case& c : cases)
        sessions.push_back(addSession(alpha, "A session with a rather long title that cannot fit", c.status,
                                      c.done, c.total));
    CodingHistoryView& sidebar = showSidebar(theme);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].state.toStdString());
        CodingSessionRow* row = rowFor(sidebar, sessions[i]);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->stateText(), cases[i].state);
        EXPECT_EQ(row->accessibleDescription(), cases[i].state);
        EXPECT_EQ(row->progressText(), cases[i].progress);
        EXPECT_EQ(row->badgeView()->isVisibleTo(row), cases[i].status != AgentRunStatus::idle);
        // The slot keeps its width without a badge.
        EXPECT_EQ(row->badgeView()->parentWidget()->width(), 14);
        // A long title stays on one line.
        EXPECT_LT(row->sizeHint().height(), 2 * QFontMetrics(row->titleLabel()->font()).height() + 8);
    }
    // The session with 2 of 5 tasks, whose short 2/5 is spelled out for screen readers.
    CodingSessionRow* row = rowFor(sidebar, sessions[2]);
    EXPECT_EQ(row->findChild<QLabel*>("sessionProgress")->accessibleName(), "2 of 5 tasks done");
    // The close button shows only while the pointer is over the row, so it has to go again on
    // leaving.
    EXPECT_FALSE(row->closeButton()->isVisible());
    hover(row, true);
    EXPECT_TRUE(row->closeButton()->isVisible());
    EXPECT_EQ(row->closeButton()->toolTip(), "Close this session");
    EXPECT_EQ(row->closeButton()->accessibleName(),
              "Close session A session with a rather long title that cannot fit");
    hover(row, false);
    EXPECT_FALSE(row->closeButton()->isVisible());

    // The row follows the session.
    sessions[0]->state().setTitle("Renamed");
    EXPECT_EQ(rowFor(sidebar, sessions[0])->accessibleName(), "Session Renamed");
    sessions[0]->setStatus(AgentRunStatus::failed);
    EXPECT_EQ(rowFor(sidebar, sessions[0])->stateText(), "Failed");
}

TEST_F(CodingSidebarTest, ProjectBadgeCombinesItsSessions) {
    const WorkspaceScope alpha = openProject("alpha");
    AgentSession* done = addSession(alpha, "Done", AgentRunStatus::succeeded);
    addSession(alpha, "Idle");
    const WorkspaceScope beta = openProject("beta");
    addSession(beta, "Idle");
    CodingHistoryView& sidebar = showSidebar(theme);
    auto badgeOf = [&](const WorkspaceScope& p) {
        return sectionFor(sidebar, p)->findChild<AgentStatusBadgeView*>("projectBadge");
    };
    // A finished session outweighs an idle one in the project's badge, and a project with nothing
    // but idle sessions shows none.
    EXPECT_EQ(badgeOf(alpha)->badge(), AgentStatusBadge::succeeded);
    EXPECT_FALSE(badgeOf(beta)->isVisibleTo(sidebar.window()));
    AgentSession* waiting = addWaitingSession(alpha, "Waiting");
    ASSERT_TRUE(waitFor([&] { return badgeOf(alpha)->badge() == AgentStatusBadge::needsAttention; }));
    EXPECT_EQ(rowFor(sidebar, waiting)->stateText(), "Waiting for you");
    // Waiting for the user ranks above failed, so the failure must not change the badge yet.
    done->setStatus(AgentRunStatus::failed);
    EXPECT_EQ(badgeOf(alpha)->badge(), AgentStatusBadge::needsAttention);
    // Answering the pending approval lets the blocked run go on and end. Once nothing waits any
    // more, the failed session set above comes through.
    waiting->approvals().denyAll(false);
    ASSERT_TRUE(waitFor([&] { return !waiting->runner().isRunning(); }, 20000));
    EXPECT_TRUE(waitFor([&] { return badgeOf(alpha)->badge() == AgentStatusBadge::failed; }));
}

TEST_F(CodingSidebarTest, ClosingAProjectAsksWhenSomethingWouldBeLost) {
    const WorkspaceScope alpha = openProject("alpha");
    addSession(alpha, "Fresh");
    const WorkspaceScope beta = openProject("beta");
    addSession(beta, "Worked", AgentRunStatus::succeeded, 0, 0, true);
    // Gamma is given no sessions here and is made active, so closing it loses nothing and also
    // forces another project to take its place.
    const WorkspaceScope gamma = openProject("gamma");
    workspace->setActiveProject(gamma);
    CodingHistoryView& sidebar = showSidebar(theme);

    // Nothing to lose: closed at once, and the project that becomes active gets a session.
    sidebar.requestCloseProject(gamma);
    EXPECT_FALSE(sidebar.projectPendingClose());
    EXPECT_EQ(workspace->projects().size(), 2);
    const auto active = workspace->activeProject();
    ASSERT_TRUE(active);
    EXPECT_FALSE(store->sessionsForProject(active->root()).empty());

    // A session with history: the dialog says the sessions go; Keep open keeps everything.
    sidebar.requestCloseProject(beta);
    QMessageBox* alert = openAlert("closeProjectAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), "Close beta?");
    EXPECT_EQ(alert->text(), "Its sessions are removed from your history. This can't be undone.");
    // The confirming button must not be the default, or pressing Return would remove the sessions.
    EXPECT_FALSE(alert->defaultButton() == alert->findChild<QPushButton*>("confirmCloseProjectButton"));
    alert->findChild<QPushButton*>("keepProjectOpenButton")->click();
    EXPECT_FALSE(sidebar.projectPendingClose());
    EXPECT_EQ(workspace->projects().size(), 2);
    EXPECT_EQ(store->sessionsForProject(beta.root()).size(), 1u);

    // Keep open has cleared the pending request, so closing can be asked for again and brings up a
    // dialog as before.
    sidebar.requestCloseProject(beta);
    alert = openAlert("closeProjectAlert");
    ASSERT_TRUE(alert);
    alert->findChild<QPushButton*>("confirmCloseProjectButton")->click();
    EXPECT_EQ(workspace->projects().size(), 1);
    EXPECT_TRUE(store->sessionsForProject(beta.root()).empty());

    // Alpha's session has no history, so no question is asked. It is also the last project, which
    // brings back the empty state.
    sidebar.requestCloseProject(alpha);
    EXPECT_TRUE(workspace->projects().isEmpty());
    EXPECT_TRUE(store->sessions().empty());
    EXPECT_TRUE(waitFor([&] { return sidebar.findChild<QWidget*>("noProjectState")->isVisible(); }));
}

TEST_F(CodingSidebarTest, ClosingAProjectWithRunsNamesThem) {
    const WorkspaceScope alpha = openProject("alpha");
    AgentSession* waiting = addWaitingSession(alpha, "Waiting");
    CodingHistoryView& sidebar = showSidebar(theme);
    // The dialog's wording depends on the run still being active at the moment of the request.
    ASSERT_TRUE(waiting->runner().isRunning());
    sidebar.requestCloseProject(alpha);
    QMessageBox* alert = openAlert("closeProjectAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), "Close alpha?");
    EXPECT_EQ(alert->findChild<QPushButton*>("confirmCloseProjectButton")->text(), "Stop 1 run and close");
    // Only the start is compared, so further sentences may follow this text.
    EXPECT_TRUE(alert->text().startsWith("1 Run still running in this project. Closing it stops them. Files "
                                         "already changed are left as they are."));
    alert->findChild<QPushButton*>("confirmCloseProjectButton")->click();
    EXPECT_TRUE(workspace->projects().isEmpty());
    EXPECT_TRUE(store->sessions().empty());
    // The dialogs above show the singular; these calls cover the plural, with the capital form
    // used at the start of a sentence.
    EXPECT_EQ(CodingHistoryView::runPhrase(2), "2 runs");
    EXPECT_EQ(CodingHistoryView::capitalizedRunPhrase(2), "2 Runs");
}

TEST_F(CodingSidebarTest, DeletingASessionAsksWithItsState) {
    const WorkspaceScope alpha = openProject("alpha");
    AgentSession* idle = addSession(alpha, "Idle one");
    AgentSession* waiting = addWaitingSession(alpha, "Busy one");
    CodingHistoryView& sidebar = showSidebar(theme);

    CodingSessionRow* row = rowFor(sidebar, idle);
    // The close button is hidden until the row is hovered, so the pointer is moved in first as a
    // user would do.
    hover(row, true);
    row->closeButton()->click();
    QMessageBox* alert = openAlert("deleteSessionAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), "Delete Idle one?");
    EXPECT_EQ(alert->text(),
              "This permanently removes this session from your history. This action cannot be undone.");
    auto* remove = alert->findChild<QPushButton*>("confirmDeleteSessionButton");
    EXPECT_EQ(remove->text(), "Delete");
    EXPECT_FALSE(remove->isDefault());
    // Return presses the default button, which only cancels.
    QTest::keyClick(alert, Qt::Key_Return);
    // Cancelling has to clear the pending session as well as keep both sessions in the store.
    EXPECT_EQ(sidebar.sessionPendingClose(), nullptr);
    EXPECT_EQ(store->sessionsForProject(alpha.root()).size(), 2u);

    // Goes past the row and asks the sidebar directly; the question has to be the same kind of
    // dialog, worded for a session in the middle of a run.
    sidebar.requestCloseSession(waiting);
    alert = openAlert("deleteSessionAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->findChild<QPushButton*>("confirmDeleteSessionButton")->text(), "Stop and delete");
    EXPECT_EQ(alert->text(),
              "This session is mid-run. Deleting it stops the run and removes it from your history. "
              "Files it has already changed are left as they are. This can't be undone.");
    alert->findChild<QPushButton*>("confirmDeleteSessionButton")->click();
    ASSERT_EQ(store->sessionsForProject(alpha.root()).size(), 1u);
    // Checks which session is left, not just how many, so deleting the wrong one would be noticed.
    EXPECT_EQ(store->sessionsForProject(alpha.root()).front(), idle);
}

TEST_F(CodingSidebarTest, CloudSectionFollowsAvailability) {
    CodingHistoryView& sidebar = showSidebar(theme);
    // The section stays hidden for as long as the probe has not succeeded.
    ASSERT_TRUE(waitFor([&] { return availability->state() == CloudAvailability::State::unavailable; }));
    auto* section = sidebar.findChild<QWidget*>("cloudSection");
    EXPECT_FALSE(section->isVisible());

    probe = {200, "{}"};
    // The changed probe answer takes effect only through a new check, and the section appears as
    // soon as that check is done.
    run(availability->refresh(true));
    EXPECT_TRUE(section->isVisible());
    auto* entry = sidebar.findChild<RowButton*>("cloudTasksEntry");
    EXPECT_FALSE(entry->isChecked());
    QTest::mouseClick(entry, Qt::LeftButton);
    EXPECT_TRUE(cloud.isShowingCloud());
    EXPECT_TRUE(entry->isChecked());
    // The entry follows the shared state and not just its own clicks, so leaving the cloud page
    // from elsewhere unchecks it.
    cloud.setShowingCloud(false);
    EXPECT_FALSE(entry->isChecked());
}

TEST_F(CodingSidebarTest, RevealsTheProjectFolder) {
    const WorkspaceScope alpha = openProject("alpha");
    CodingHistoryView& sidebar = showSidebar(theme);
    sidebar.revealProject(alpha);
    // Without a file manager on the bus the folder that holds the project is opened.
    ASSERT_TRUE(waitFor([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed, QStringList{QFileInfo(alpha.root()).absolutePath()});
}

TEST(CodingSidebarBadge, DescribesEachState) {
    ThemeManager theme([] { return false; });
    theme.refreshPalette();
    // A reference to the current palette, so the expected colours in the table are read after
    // refreshPalette() has set it up.
    const ThemePalette& palette = ThemeManager::currentPalette();
    struct Case {
        AgentStatusBadge badge;
        QString label;
        QString help;
        QColor color;
    };
    const std::vector<Case> cases{
        {AgentStatusBadge::running, "Running",
         "This run is still going. It keeps going while you are elsewhere in the app.",
         palette.textSecondary},
        {AgentStatusBadge::needsAttention, "Waiting for you",
         "Waiting for your answer. The run is paused until you decide.", palette.warning},
        {AgentStatusBadge::succeeded, "Finished", "The last run finished.", palette.success},
        {AgentStatusBadge::failed, "Failed", "The last run failed. Open it to see what went wrong.",
         palette.error},
        {AgentStatusBadge::stopped, "Stopped",
         "The last run stopped with work outstanding. It can be continued.", palette.textTertiary}};
    for (const Case& c : cases) {
        AgentStatusBadgeView small(c.badge, 12);
        AgentStatusBadgeView large(c.badge, 20);
        EXPECT_EQ(small.accessibleName(), c.label);
        EXPECT_EQ(small.toolTip(), c.help);
        EXPECT_EQ(AgentStatusBadgeView::color(c.badge), c.color);
        // The running badge takes up the same space whatever size is asked for, here 12 or 20. The
        // other badges are symbols, and each name has to lead to an existing resource.
        if (c.badge == AgentStatusBadge::running)
            EXPECT_EQ(small.sizeHint(), large.sizeHint());
        else
            EXPECT_FALSE(Symbols::resourcePath(AgentStatusBadgeView::symbolName(c.badge)).isEmpty());
    }
    // With no badge the view hides itself, so a caller can pass an empty value without a check of
    // its own.
    AgentStatusBadgeView none(std::nullopt, 12);
    EXPECT_TRUE(none.isHidden());
}

// The badge's colours are also the sidebar's dot: each stands out from the window and the sidebar as
// a graphic must (3:1) in light and in dark.
TEST(CodingSidebarBadge, ColoursStandOutInLightAndDark) {
    // Dark first: the light palette stays current for the tests that follow.
    for (const bool dark : {true, false}) {
        ThemeManager theme([dark] { return dark; });
        theme.refreshPalette();
        const ThemePalette& palette = ThemeManager::currentPalette();
        // The secondary colour may be translucent, so it is laid over the primary one to get the
        // colour that is really seen behind the sidebar's dots.
        const QColor sidebar = over(palette.backgroundSecondary, palette.backgroundPrimary);
        for (const AgentStatusBadge badge :
             {AgentStatusBadge::running, AgentStatusBadge::needsAttention, AgentStatusBadge::succeeded,
              AgentStatusBadge::failed, AgentStatusBadge::stopped}) {
            SCOPED_TRACE(QStringLiteral("%1, %2")
                             .arg(dark ? "dark" : "light", AgentStatusBadgeView::accessibilityLabel(badge))
                             .toStdString());
            // The badge colour is blended with its ground before measuring, as a translucent
            // colour has no contrast of its own. Five badges on two grounds in two appearances
            // make 20 checks.
            for (const QColor& ground : {palette.backgroundPrimary, sidebar})
                EXPECT_GE(contrastRatio(over(AgentStatusBadgeView::color(badge), ground), ground), 3.0);
        }
    }
}

} // namespace
} // namespace quorlai::test
