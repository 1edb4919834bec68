/*
 * Exercises the toolbar's worktree control and the checkpoint list against a real git repository
 * in the test project. Most tests script an agent run that writes one file, then click the widgets
 * or call them directly and check the outcome in four places: files on disk, the state in
 * session->git(), the transcript notices and the alert boxes. Git actions finish asynchronously,
 * so a test waits with waitUntil until the effect shows and isPerformingGitAction() has dropped
 * before it starts the next one. Alerts follow the session's gitActionMessage(), which ties the
 * controls to failures reported by the session.
 */
#include "CodeAreaFixture.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "platform/UrlOpener.h"
#include "start/ThemePalette.h"
#include "support/LayoutCheck.h"
#include "ui/agent/BranchAndCheckpointViews.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>

using namespace quorlai;
using namespace quorlai::test;
using json = nlohmann::json;

namespace {

class CodeAreaBranchAndCheckpointTest : public CodeAreaTest {
protected:
    void TearDown() override {
        // The handler is static and a test may install a lambda that captures a local by
        // reference. Clearing it here keeps later code from calling into a stack frame that is
        // gone.
        UrlOpener::setHandlerForTesting({});
        CodeAreaTest::TearDown();
    }

    // A git project where one finished run created made.txt.
    AgentSession* sessionAfterARun(bool worktree) {
        // The repository has to exist before the run, because the worktree and the checkpoints are
        // made from it while the run goes on.
        makeRepository(project);
        // Two replies make up the run: the first calls the write tool, the second is plain text
        // and ends it.
        script(json::array(
            {json::array({writeCall("w", "made.txt", "made\n")}), json::array({textEvent("done")})}));
        AgentSession* session = makeSession();
        // Set before the first send, since the run is what creates the worktree.
        session->state().setUseWorktree(worktree);
        send(session, "Make a file");
        // EXPECT and not ASSERT: the fatal macros return without a value, which does not compile
        // in a function that returns a pointer.
        EXPECT_TRUE(finished(session));
        return session;
    }

    // Finds a dialog's button by object name, so the tests do not depend on its label. A null box
    // gives null, as does a name that is not there.
    static QPushButton* buttonOf(QMessageBox* box, const char* name) {
        return box ? box->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
    }
};

// The run works without a worktree, so made.txt lands in the project folder itself, and restoring
// the checkpoint from before it has to delete it.
TEST_F(CodeAreaBranchAndCheckpointTest, RestoringACheckpointAsksFirstAndReportsThroughTheSession) {
    AgentSession* session = sessionAfterARun(false);
    ASSERT_TRUE(QFile::exists(project + "/made.txt"));
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* control = new WorktreeToolbarControl(*session, &window);
    auto* button = new CheckpointsButton(*session, &window);
    row->addWidget(control);
    row->addWidget(button);
    window.show();

    button->click();
    ASSERT_TRUE(button->isPopoverShown());
    button->popover()->close();
    // The same content inside the window: a popup closes as soon as a dialog opens over it.
    auto* popover = new CheckpointsPopover(*session, &window);
    // Plain widget flags take away the popup window type, so the layout can hold the popover as an
    // ordinary child.
    popover->setWindowFlags(Qt::Widget);
    row->addWidget(popover);
    popover->show();
    // The rows arrive asynchronously; calling front() on the list of buttons before that would
    // read an empty list.
    ASSERT_TRUE(
        waitUntil([&] { return !popover->findChildren<QPushButton*>("checkpointRestore").isEmpty(); }));
    // Restoring saves the current state as a checkpoint of its own, so the expected count later is
    // this number plus one.
    const int before = int(session->git().projectSnapshots().size());
    // A copy, because the session's list is reloaded by the restore while the test still needs
    // this entry's label and time.
    const ProjectSnapshot newest = session->git().projectSnapshots().front();
    // Row and dialog show the same date text.
    EXPECT_EQ(popover->findChild<QLabel*>("checkpointDate")->text(), checkpointDateText(newest.timestamp));

    // The confirmation does not block: click() returns while the box is open, and the test then
    // finds it by name and answers it.
    popover->findChildren<QPushButton*>("checkpointRestore").front()->click();
    QMessageBox* confirm = openWindow<QMessageBox>("checkpointRestoreConfirm");
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->text().contains(checkpointDateText(newest.timestamp)));
    ASSERT_TRUE(popover->pendingRestore());
    confirm->button(QMessageBox::Cancel)->click();
    // Cancelling must drop the pending restore as well as leave the disk alone; otherwise a later
    // confirmation could act on an old choice.
    EXPECT_FALSE(popover->pendingRestore());
    EXPECT_TRUE(QFile::exists(project + "/made.txt"));

    // The second round enters through requestRestore() instead of the row's button, and the
    // question still comes first.
    popover->requestRestore(newest);
    buttonOf(openWindow<QMessageBox>("checkpointRestoreConfirm"), "confirmRestore")->click();
    ASSERT_TRUE(waitUntil(
        [&] { return !session->git().isPerformingGitAction() && !QFile::exists(project + "/made.txt"); }));
    // Waited for separately, because the end of the action and the missing file do not show that
    // the list has been reloaded.
    ASSERT_TRUE(waitUntil([&] { return int(session->git().projectSnapshots().size()) == before + 1; }));
    // The one deleted file in the notice is made.txt, the only file the run created.
    EXPECT_EQ(notices(session).back(),
              QStringLiteral("Restored the checkpoint \u201c") + newest.label +
                  QStringLiteral("\u201d; deleted 1 file created since. The state before it "
                                 "is saved as a checkpoint."));
    // The popover's list followed without reopening.
    EXPECT_EQ(popover->findChildren<QPushButton*>("checkpointRestore").size(), before + 1);

    // Another session running in the folder: nothing changes and the toolbar's alert says why.
    session->otherRunningSessionCheck = [](const QString&, const AgentSession*) { return true; };
    // run() drives the restore to its end. The refusal arrives as the session's
    // gitActionMessage(), which the toolbar control turns into an alert although the request did
    // not come from it.
    run(session->git().restoreCheckpoint(session->git().projectSnapshots().back()));
    QMessageBox* alert = control->alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Could not restore the checkpoint"));
    EXPECT_EQ(
        alert->text(),
        QStringLiteral(
            "Another session is running in this folder. Stop it or wait for it to finish, then restore."));
    // Closing the alert has to clear the session's message. If it stayed, the same refusal a
    // second time would look like no change and no alert would come up.
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(session->git().gitActionMessage());
    // The same refusal again shows the alert again.
    run(session->git().restoreCheckpoint(session->git().projectSnapshots().back()));
    ASSERT_TRUE(control->alert());
    EXPECT_TRUE(control->alert()->isVisible());
    EXPECT_TRUE(session->git().gitActionMessage());
}

// Follows one control through its faces: none while the folder is unchecked, the checkbox once git
// is found, the branch menu when a worktree exists, and none again after the discard.
TEST_F(CodeAreaBranchAndCheckpointTest, TheSwitchBecomesTheBranchMenuAndDiscardAsksFirst) {
    makeRepository(project);
    AgentSession* fresh = makeSession();
    WorktreeToolbarControl before(*fresh);
    EXPECT_EQ(before.face(), WorktreeToolbarControl::Face::none);
    // The optional is empty until the background check answers, so having a value means "known",
    // not "yes".
    ASSERT_TRUE(waitUntil([&] { return fresh->git().projectIsGitRepo().has_value(); }));
    EXPECT_EQ(before.face(), WorktreeToolbarControl::Face::checkbox);
    before.findChild<QCheckBox*>("worktreeCheckbox")->click();
    EXPECT_TRUE(fresh->state().useWorktree());

    // A run made the worktree: the menu names its branch and base.
    script(
        json::array({json::array({writeCall("w", "made.txt", "made\n")}), json::array({textEvent("done")})}));
    send(fresh, "Make a file");
    ASSERT_TRUE(finished(fresh));
    ASSERT_TRUE(fresh->git().worktree());
    // Counted explicitly here so that the label checked below does not depend on when a background
    // count happens to finish.
    run(fresh->git().refreshWorktreeChangedFileCount());
    EXPECT_EQ(before.face(), WorktreeToolbarControl::Face::branchMenu);
    // A copy, since the discard clears the session's worktree and the checks after it still need
    // the path and the branch.
    const WorktreeSessionState worktree = *fresh->git().worktree();
    EXPECT_EQ(before.findChild<QWidget*>("worktreeBranchMenu")->toolTip(),
              QStringLiteral("Worktree at %1, based on main").arg(worktree.path));
    EXPECT_EQ(before.findChild<QLabel*>("worktreeChangedCount")->text(), QStringLiteral("1 changed"));
    EXPECT_EQ(before.branchMenu()->findChild<QAction*>("worktreeMerge")->text(),
              QStringLiteral("Merge into main"));

    // No remote named origin: the push fails, the alert says so, and no page opens.
    int opened = 0;
    // Counts the calls and returns true from the first one on, so an unwanted page would show up
    // as a count above zero without starting a browser.
    UrlOpener::setHandlerForTesting([&](const QUrl&) { return bool(++opened); });
    before.openPullRequest();
    ASSERT_TRUE(waitUntil([&] { return before.alert() != nullptr; }));
    EXPECT_EQ(before.alert()->windowTitle(), QStringLiteral("Could not open a pull request"));
    EXPECT_EQ(opened, 0);
    before.alert()->button(QMessageBox::Ok)->click();
    // The action recounts the changed files before it lets another one start.
    ASSERT_TRUE(waitUntil([&] { return !fresh->git().isPerformingGitAction(); }));

    before.askToDiscard();
    QMessageBox* confirm = before.discardConfirmation();
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->text().contains(worktree.branch));
    confirm->button(QMessageBox::Cancel)->click();
    EXPECT_TRUE(fresh->git().worktree());
    before.askToDiscard();
    buttonOf(before.discardConfirmation(), "confirmDiscard")->click();
    // Both conditions matter: the worktree state may clear while the action is still running. If
    // the wait times out, the session's message is printed with the failure.
    ASSERT_TRUE(waitUntil([&] { return !fresh->git().worktree() && !fresh->git().isPerformingGitAction(); }))
        << (fresh->git().gitActionMessage() ? fresh->git().gitActionMessage()->message.toStdString()
                                            : std::string());
    EXPECT_FALSE(QFileInfo::exists(worktree.path));
    EXPECT_EQ(notices(fresh).back(),
              QStringLiteral("Discarded branch %1 and its worktree.").arg(worktree.branch));
    // The transcript is no longer empty: the switch does not come back.
    EXPECT_EQ(before.face(), WorktreeToolbarControl::Face::none);
}

// Merged into main, the branch holds nothing more to merge: the count goes back to none.
TEST_F(CodeAreaBranchAndCheckpointTest, AfterTheMergeNothingIsCountedAsChanged) {
    // The run works in a worktree here, so made.txt is a change on the branch and not in the
    // project folder.
    AgentSession* session = sessionAfterARun(true);
    ASSERT_TRUE(session->git().worktree());
    // The merge commit needs a name and an address.
    git(project, {"config", "user.name", "T"});
    git(project, {"config", "user.email", "t@example.com"});
    WorktreeToolbarControl control(*session);
    run(session->git().refreshWorktreeChangedFileCount());
    // Pins the starting count at 1, so that the zero after the merge is proved to be a change.
    EXPECT_EQ(session->git().worktreeChangedFileCount(), 1);
    // Triggering the action directly goes the same way as choosing it, without having to open the
    // menu.
    control.branchMenu()->findChild<QAction*>("worktreeMerge")->trigger();
    ASSERT_TRUE(waitUntil([&] {
        return !session->git().isPerformingGitAction() && notices(session).back().startsWith("Merged ");
    })) << (session->git().gitActionMessage() ? session->git().gitActionMessage()->message.toStdString()
                                              : std::string());
    // No refresh is called between the merge and this check, so the merge action itself has to
    // have recounted.
    EXPECT_EQ(session->git().worktreeChangedFileCount(), 0);
    EXPECT_NE(control.findChild<QLabel*>("worktreeChangedCount")->text(), QStringLiteral("1 changed"));
}

// A merge that stops on conflicts is taken back; its alert says how to go on and offers to apply the
// branch's changes to the working copy, where the conflicts can be resolved.
TEST_F(CodeAreaBranchAndCheckpointTest, AMergeStoppedByConflictsOffersTheNextStep) {
    makeRepository(project);
    git(project, {"config", "user.name", "T"});
    git(project, {"config", "user.email", "t@example.com"});
    script(json::array({json::array({writeCall("w", "README.md", "# From the branch\n")}),
                        json::array({textEvent("done")})}));
    AgentSession* session = makeSession();
    session->state().setUseWorktree(true);
    send(session, "Change the readme");
    ASSERT_TRUE(finished(session));
    ASSERT_TRUE(session->git().worktree());
    // The order makes the conflict: the branch started from the old README.md and rewrote it, and
    // only now does main rewrite it too. Had main changed before the run, the branch would contain
    // that change and merge cleanly.
    writeText(project + "/README.md", "# From main\n");
    // The -a flag stages tracked files only, so this relies on README.md being committed by
    // makeRepository().
    git(project, {"commit", "-q", "-am", "main moved on"});
    WorktreeToolbarControl control(*session);

    control.branchMenu()->findChild<QAction*>("worktreeMerge")->trigger();
    ASSERT_TRUE(waitUntil([&] { return control.alert() != nullptr; }));
    QMessageBox* alert = control.alert();
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Merge aborted"));
    EXPECT_TRUE(
        alert->informativeText().contains(QStringLiteral("git merge ") + session->git().worktree()->branch))
        << alert->informativeText().toStdString();
    QPushButton* apply = buttonOf(alert, "gitActionApplyInstead");
    ASSERT_TRUE(apply);
    EXPECT_FALSE(apply->isDefault()) << "Return closes the alert rather than changing the checkout";
    // The alert can appear while the merge action is still winding up; applying is a new git
    // action and has to wait for that one to end.
    ASSERT_TRUE(waitUntil([&] { return !session->git().isPerformingGitAction(); }));
    apply->click();
    // Conflict markers in the project's own README.md show that the changes reached the working
    // copy and were left there to resolve.
    ASSERT_TRUE(waitUntil([&] {
        return !session->git().isPerformingGitAction() &&
               readText(project + "/README.md").contains("<<<<<<<");
    })) << readText(project + "/README.md").toStdString();
}

TEST_F(CodeAreaBranchAndCheckpointTest, AFailedDiscardSaysSoAndKeepsTheWorktree) {
    makeRepository(project);
    AgentSession* session = makeSession();
    // A saved state naming a folder the app did not make: it is never deleted.
    QTemporaryDir elsewhere;
    writeText(elsewhere.path() + "/keep.txt", "mine\n");
    // The project and the commit are real, but the folder is a plain temporary one that git never
    // registered as a worktree.
    const WorktreeSessionState state{project,
                                     elsewhere.path(),
                                     QStringLiteral("vaveruror/demo-abc123"),
                                     git(project, {"rev-parse", "HEAD"}),
                                     QStringLiteral("main"),
                                     std::nullopt};
    session->git().setWorktree(state);
    WorktreeToolbarControl control(*session);
    ASSERT_EQ(control.face(), WorktreeToolbarControl::Face::branchMenu);
    // Calls discard() directly, which goes ahead without the question that askToDiscard() puts
    // first.
    control.discard();
    ASSERT_TRUE(waitUntil([&] { return control.alert() != nullptr; }));
    EXPECT_EQ(control.alert()->windowTitle(), QStringLiteral("Could not discard the worktree"));
    // The whole state must survive the failure, so the session still points at the same folder and
    // the branch menu stays.
    EXPECT_EQ(session->git().worktree(), std::optional(state));
    EXPECT_FALSE(session->git().isPerformingGitAction());
    EXPECT_TRUE(QFile::exists(elsewhere.path() + "/keep.txt"));
    EXPECT_EQ(control.face(), WorktreeToolbarControl::Face::branchMenu);
}

TEST_F(CodeAreaBranchAndCheckpointTest, NotAGitFolderOffersNoSwitch) {
    AgentSession* session = makeSession();
    WorktreeToolbarControl control(*session);
    // The face is none before the answer too, so without this wait the last check would pass
    // without proving anything.
    ASSERT_TRUE(waitUntil([&] { return session->git().projectIsGitRepo().has_value(); }));
    EXPECT_FALSE(*session->git().projectIsGitRepo());
    EXPECT_EQ(control.face(), WorktreeToolbarControl::Face::none);
}

// The unchecked switch shows its box in both themes: a control's outline needs 3:1 against what it is on.
TEST_F(CodeAreaBranchAndCheckpointTest, TheUncheckedSwitchShowsItsBoxInBothThemes) {
    makeRepository(project);
    AgentSession* fresh = makeSession();
    for (const AppTheme appTheme : {AppTheme::githubLight, AppTheme::quorlaiDark}) {
        SCOPED_TRACE(apptheme::rawValue(appTheme).toStdString());
        // The theme is switched before the colour is read and the widgets are built, so both
        // belong to the same theme.
        theme.setTheme(appTheme);
        const QColor background = ThemePalette::current().backgroundPrimary;
        QWidget strip;
        QPalette palette = strip.palette();
        palette.setColor(QPalette::Window, background);
        strip.setPalette(palette);
        // Paints the strip in exactly the colour the contrast is measured against.
        strip.setAutoFillBackground(true);
        auto* row = new QHBoxLayout(&strip);
        auto* control = new WorktreeToolbarControl(*fresh, &strip);
        row->addWidget(control);
        strip.resize(300, 44);
        strip.show();
        ASSERT_TRUE(waitUntil([&] { return control->face() == WorktreeToolbarControl::Face::checkbox; }));
        auto* box = control->findChild<QCheckBox*>("worktreeCheckbox");
        QStyleOptionButton option;
        option.initFrom(box);
        // The style knows where it draws the box; the rectangle is in the checkbox's own
        // coordinates and is mapped to the strip's below.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        // Grabs from the strip and not from the checkbox, so the pixels include the background
        // behind it.
        const QImage shot =
            strip.grab(QRect(box->mapTo(&strip, indicator.topLeft()), indicator.size())).toImage();
        // Starts at 1.0, the ratio of a colour against itself, and keeps the strongest pixel: with
        // most pixels at 1.0 and an outline at 3.4 the result is 3.4, which passes.
        double outline = 1.0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                outline = std::max(outline, contrastRatio(shot.pixelColor(x, y), background));
        EXPECT_GE(outline, 3.0);
        saveScreenshot(strip, "code-area-worktree-switch-" + apptheme::rawValue(appTheme));
    }
    // The loop ends on the dark theme, so the light one is put back.
    theme.setTheme(AppTheme::githubLight);
}

TEST_F(CodeAreaBranchAndCheckpointTest, Screenshots) {
    AgentSession* session = sessionAfterARun(true);
    // Both the changed count and the checkpoint list are loaded first, so the pictures show
    // settled content.
    run(session->git().refreshWorktreeChangedFileCount());
    run(session->git().refreshProjectSnapshots());
    // The lambda builds new widgets on each call, so no picture reuses widgets made under another
    // theme.
    shootLightAndDark(QStringLiteral("code-area-toolbar-controls"), {420, 44}, [&] {
        auto* strip = new QWidget;
        auto* row = new QHBoxLayout(strip);
        row->addWidget(new WorktreeToolbarControl(*session, strip));
        row->addWidget(new CheckpointsButton(*session, strip));
        row->addStretch(1);
        return strip;
    });
    shootLightAndDark(QStringLiteral("code-area-checkpoints"), {360, 220}, [&] {
        auto* popover = new CheckpointsPopover(*session);
        popover->setWindowFlags(Qt::Widget);
        return popover;
    });
}

} // namespace
