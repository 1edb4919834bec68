/*
 * Tests the composer, prompt queue, budget editor and toolbar around a live session, through real
 * key, mouse and drop events as well as the pane's own methods. Typed text lands in the session's
 * draft; submitting turns it into a run, or into a queued prompt while a run goes on. Calls to the
 * test server delay, replace or hold replies, so that short-lived states last long enough to be
 * checked. Factories in the fixture's parts, scripts and repositories are set up before the pane
 * that uses them. Layout tests resize the pane and let events run before they read any geometry.
 */
#include "PaneFixture.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/PromptQueue.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "app/GitHubRemote.h"
#include "ui/agent/BranchAndCheckpointViews.h"
#include "ui/agent/SessionComposer.h"
#include "ui/agent/SessionToolbar.h"
#include "ui/agent/SessionTranscript.h"
#include "ui/kit/ComposerTextView.h"
#include "ui/kit/ToolbarOverflow.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

// A mention is added at the end of the draft and closes with a space, so typing can go on. A space
// is put before it unless the draft is empty or already ends in one; a line break does not count,
// so "Fix\n" still gets the space.
TEST_F(AgentPaneTest, MentionsAppendToTheDraft) {
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session);
    struct Case {
        QString draft;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"", "@src/app.c "},
        {"Fix", "Fix @src/app.c "},
        {"Fix ", "Fix @src/app.c "},
        {"Fix\n", "Fix\n @src/app.c "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draft.toStdString());
        session->setDraft(c.draft);
        pane.mentionFile("src/app.c");
        // The draft and the editor are compared separately: the mention must reach the session and
        // also be what the user sees.
        EXPECT_EQ(session->draft(), c.expected);
        EXPECT_EQ(pane.composer()->editor()->text(), c.expected);
    }

    // Dropped files inside the project become project-relative mentions, others keep their full path.
    session->setDraft("");
    // Both events only point to this data, so it has to outlive them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(project + "/docs/a b.md"), QUrl::fromLocalFile("/etc/hosts")});
    // In a scroll area the viewport receives drags, not the editor widget around it.
    QWidget* viewport = pane.composer()->editor()->viewport();
    // As a real drag: the drop goes to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the accepted state can be read on the next line.
    QCoreApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Both files are added in the order they were dropped, each followed by a space. The space
    // within "a b.md" is kept as it is, without quotes.
    EXPECT_EQ(session->draft(), "@docs/a b.md @/etc/hosts ");
}

// The first prompt waits for its conversation: the composer cannot submit meanwhile, and only the sent
// text leaves the editor.
TEST_F(AgentPaneTest, PromptWaitingForItsConversationIsNeverLost) {
    script(json::array({json::array({textEvent("Hello")})}));
    // Holds back the creation of the conversation for 1.5 seconds, which leaves time to type while
    // the prompt is waiting. It has to be in place before the prompt is submitted.
    hooks.call("POST", "/__test/delay-next",
               {{"method", "POST"}, {"path", "/api/chat/conversations"}, {"delayMs", 1500}});
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session);
    typeAndSubmit(pane, "Fix the build");
    ASSERT_TRUE(pane.isCreatingConversation());
    EXPECT_FALSE(pane.composer()->sendButton()->isEnabled());
    QWidget* editor = pane.composer()->editor();
    // The editor still takes text while the send button is off, but Return neither submits nor
    // adds a line break, as the draft below shows.
    QTest::keyClicks(editor, " and tests");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(session->draft(), "Fix the build and tests");
    ASSERT_TRUE(waitFor([&] { return !pane.isCreatingConversation(); }, 20000));
    // Only the submitted text is taken off the front: "Fix the build and tests" loses "Fix the
    // build" and keeps " and tests", leading space included.
    EXPECT_EQ(session->draft(), " and tests");
    // The conversation id is part of the condition because a runner that has not started yet is
    // not running either.
    ASSERT_TRUE(waitFor([&] { return !session->runner().isRunning() && session->conversationId(); }, 20000));
    ASSERT_FALSE(session->conversation().timeline().empty());
    // The run must have received the text as it was on submit, without what was typed afterwards.
    EXPECT_EQ(session->conversation().timeline().front().as<AgentTimelineItem::UserPrompt>()->text,
              "Fix the build");
    EXPECT_EQ(session->lastModel(), pane.agentModel());
}

// A reply that creates no usable conversation must start no run and cost the user no text. The
// reply has a success status, so checking the status alone would not catch this case.
TEST_F(AgentPaneTest, ConversationThatCannotStartKeepsTheDraft) {
    hooks.call("POST", "/__test/respond-next",
               {{"method", "POST"},
                {"path", "/api/chat/conversations"},
                {"status", 200},
                {"body", R"({"id": "4a2", "title": "x", "kind": "coding"})"}});
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session);
    typeAndSubmit(pane, "Do it");
    ASSERT_TRUE(waitFor([&] { return session->state().lastError().has_value(); }, 20000));
    EXPECT_EQ(*session->state().lastError(), "Could not start a conversation for this run.");
    // The draft is still whole, so the user can submit it again without retyping.
    EXPECT_EQ(session->draft(), "Do it");
    EXPECT_FALSE(session->runner().isRunning());
    EXPECT_TRUE(pane.composer()->errorLine()->isVisibleTo(&pane));
}

// The transcript keeps its end in view when the queue appears under it and takes room from it.
TEST_F(AgentPaneTest, QueueingKeepsTheNewestRowsInView) {
    // The held reply keeps the run going, so the second prompt is queued instead of starting a
    // run.
    hooks.call("POST", "/__test/agent/hold", {{"after", 0}});
    script(json::array({json::array({textEvent("one")})}));
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session, {900, 360});
    // About 1800 characters in a pane 360 high, enough for the prompt alone to overflow the
    // transcript.
    typeAndSubmit(pane, QString("Read this long request first. ").repeated(60));
    ASSERT_TRUE(waitFor([&] { return session->runner().isRunning(); }, 20000));
    QScrollBar* bar = pane.transcript()->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << "the long prompt scrolls and the transcript shows its end";
    // The range grows when the viewport shrinks, so a larger maximum later proves that the queue
    // panel took height from the transcript.
    const int before = bar->maximum();
    typeAndSubmit(pane, "Next");
    ASSERT_TRUE(waitFor([&] {
        return pane.composer()->queuePanel()->isVisible() && bar->maximum() > before;
    })) << "the queue takes room from the transcript";
    // A wait of its own, because the scroll position may follow the new range only after more
    // events have run.
    ASSERT_TRUE(waitFor([&] { return bar->value() == bar->maximum(); })) << "the end stays in view";
}

// While a run goes on, Return queues; the queue rows move, disable at the ends and scroll from five on.
TEST_F(AgentPaneTest, QueueWhileRunning) {
    // The hold is released at the end of the test; until then every submit in the loop meets a
    // running session.
    hooks.call("POST", "/__test/agent/hold", {{"after", 0}});
    script(json::array({json::array({textEvent("one")})}));
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session);
    typeAndSubmit(pane, "First");
    ASSERT_TRUE(waitFor([&] { return session->runner().isRunning(); }, 20000));
    SessionComposer* composer = pane.composer();
    EXPECT_EQ(composer->placeholder()->text(), "Queue another instruction…");
    EXPECT_EQ(composer->sendButton()->accessibleName(), "Add to queue");
    EXPECT_TRUE(composer->stopButton()->isVisibleTo(&pane));

    for (int i = 1; i <= 5; ++i) {
        // The spaces around the text are there to be trimmed: "  Next 1 " is queued as "Next 1".
        typeAndSubmit(pane, QString("  Next %1 ").arg(i));
        EXPECT_EQ(session->draft(), "");
        if (i == 1) {
            EXPECT_EQ(composer->queuePanel()->findChild<QLabel*>("queueCount")->text(), "1 queued");
            EXPECT_EQ(composer->queuePanel()->findChild<QLabel*>("queueState")->text(),
                      "· runs after the current task");
        }
    }
    ASSERT_EQ(session->prompts().prompts().size(), 5u);
    EXPECT_EQ(session->prompts().prompts()[0].text, "Next 1");
    // Each prompt is queued with a model of its own, here the one the pane has selected at that
    // time.
    EXPECT_EQ(session->prompts().prompts()[0].model, pane.agentModel());
    // With five rows the list has reached its full height; further rows would scroll.
    EXPECT_EQ(composer->findChild<QScrollArea*>("queueScroll")->height(), 168);

    // Looks the buttons up anew on each use, since a change to the queue may replace the rows and
    // leave older pointers invalid.
    auto rowButtons = [&](const char* name) {
        return composer->queuePanel()->findChildren<QAbstractButton*>(name);
    };
    EXPECT_FALSE(rowButtons("queueUp").first()->isEnabled());
    EXPECT_FALSE(rowButtons("queueDown").last()->isEnabled());
    // Moving the first row down gives 2, 1, 3, 4, 5. Removing the first row then takes out "Next
    // 2", not "Next 1", which shows that the buttons act on the order now on screen.
    QTest::mouseClick(rowButtons("queueDown").first(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session->prompts().prompts()[0].text == "Next 2"; }));
    QTest::mouseClick(rowButtons("queueRemove").first(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session->prompts().prompts().size() == 4; }));
    QStringList order;
    for (const auto& prompt : session->prompts().prompts())
        order << prompt.text;
    EXPECT_EQ(order, QStringList({"Next 1", "Next 3", "Next 4", "Next 5"}));

    QTest::mouseClick(composer->queuePanel()->findChild<QAbstractButton*>("queueClear"), Qt::LeftButton);
    // Clearing takes effect before the click returns, so nothing is awaited here.
    EXPECT_TRUE(session->prompts().prompts().empty());
    EXPECT_FALSE(composer->queuePanel()->isVisibleTo(&pane));
    // Without the release the run could not finish and the wait below would time out.
    hooks.call("POST", "/__test/agent/release", json::object());
    ASSERT_TRUE(waitFor([&] { return !session->runner().isRunning(); }, 20000));
}

// White space alone cannot be sent, neither by the button nor by Return. It still counts as text
// for the placeholder, which is hidden as soon as the editor is not empty.
TEST_F(AgentPaneTest, BlankDraftCannotBeSent) {
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session);
    session->setDraft("  \n ");
    EXPECT_FALSE(pane.composer()->sendButton()->isEnabled());
    EXPECT_FALSE(pane.composer()->placeholder()->isVisibleTo(&pane));
    QTest::keyClick(pane.composer()->editor(), Qt::Key_Return, Qt::NoModifier);
    EXPECT_FALSE(pane.isCreatingConversation());
    EXPECT_FALSE(session->runner().isRunning());
}

// The budget editor shows the exact ceiling and takes only numbers greater than zero.
TEST_F(AgentPaneTest, BudgetEditorKeepsExactValuesAndRefusesOthers) {
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session);
    // setBudgetCredits returns a message when it refuses a value, so an empty result means the
    // value was taken.
    ASSERT_FALSE(session->runner().setBudgetCredits(12.6));
    pane.editBudget();
    EXPECT_EQ(pane.budgetText(), "12.6");
    ASSERT_TRUE(pane.toolbar()->budgetEditor());
    EXPECT_EQ(pane.toolbar()->budgetField()->text(), "12.6");
    struct Case {
        QString text;
        bool accepted;
        // The ceiling expected after the attempt. For refused texts this is the value from before,
        // and no value means no ceiling.
        std::optional<double> stored;
    };
    // The order matters, because all cases share one runner. An empty text removes the ceiling,
    // surrounding spaces are ignored, and a comma, a unit or an infinite value is refused.
    const std::vector<Case> cases = {
        {"50", true, 50.0}, {" 7.5 ", true, 7.5}, {"", true, std::nullopt}, {"-5", false, 7.5},
        {"0", false, 7.5},  {"inf", false, 7.5},  {"12,5", false, 7.5},     {"50 credits", false, 7.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The empty text just before this case removed the ceiling. It is set again so that the
        // refusals that follow have a value they must leave alone.
        if (c.text == "-5") {
            ASSERT_FALSE(session->runner().setBudgetCredits(7.5));
        }
        pane.editBudget();
        pane.setBudgetText(c.text);
        const auto message = pane.saveBudget();
        EXPECT_EQ(!message.has_value(), c.accepted);
        // A refused value leaves the editor open for correction; an accepted one closes it.
        EXPECT_EQ(pane.showBudgetEditor(), !c.accepted);
        EXPECT_EQ(session->runner().budgetCredits(), c.stored);
        // Closes what a refusal left open, so that the next case starts with a freshly opened
        // editor.
        pane.setShowBudgetEditor(false);
    }
}

// The ceiling is per run: the credits button sets it beside this run's spending, and a run paused by it
// is shown stopped, not failed.
TEST_F(AgentPaneTest, TheCreditsButtonSetsTheCeilingBesideThisRunsSpending) {
    // The first run costs 0.08. The second costs 0.05 in its first step, which is over the ceiling
    // of 0.025, so it stops there. The button then shows the session's total, 0.08 + 0.05 = 0.13,
    // beside the 0.05 of this run alone.
    const json usage = {{"type", "usage"}, {"turnCost", 0.05}};
    script(json::array({json::array({textEvent("First."), {{"type", "usage"}, {"turnCost", 0.08}}}),
                        json::array({callsEvent({{"l1", "list_directory", {{"path", "."}}}}), usage}),
                        json::array({textEvent("Done.")})}));
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session, {1400, 760});
    auto* credits = pane.toolbar()->findChild<QAbstractButton*>("creditsButton");
    ASSERT_TRUE(credits);
    typeAndSubmit(pane, "First");
    ASSERT_TRUE(waitFor([&] { return session->status() == AgentRunStatus::succeeded; }, 20000));
    EXPECT_EQ(credits->text(), "0.08 credits");
    // The ceiling is below what the session has already spent. The second run can start all the
    // same, because only its own spending counts against it.
    ASSERT_FALSE(session->runner().setBudgetCredits(0.025).has_value());
    typeAndSubmit(pane, "Second");
    // The status and the runner are both awaited, so the texts are read when the run has fully
    // ended.
    ASSERT_TRUE(waitFor(
        [&] { return session->status() == AgentRunStatus::stopped && !session->runner().isRunning(); },
        20000));
    EXPECT_EQ(credits->text(), QStringLiteral("0.13 credits \u00b7 run 0.05 / 0.025"));
    EXPECT_EQ(pane.toolbar()->statusText(), "Stopped");
}

// A session made with false shows the label for having no shell, and the sandbox menu, which would
// have nothing to govern, is hidden.
TEST_F(AgentPaneTest, ToolbarFollowsTheSession) {
    AgentSession* session = makeSession(false);
    AgentSessionPane& pane = showPane(session);
    SessionToolbar* toolbar = pane.toolbar();
    EXPECT_EQ(toolbar->statusText(), "");
    EXPECT_TRUE(toolbar->findChild<QWidget*>("noShellLabel")->isVisibleTo(toolbar));
    EXPECT_FALSE(toolbar->sandboxMenu()->isVisibleTo(toolbar));
    EXPECT_FALSE(toolbar->agentPicker()->isVisibleTo(toolbar));
    EXPECT_EQ(toolbar->projectContextSummary(), "0 instruction files");

    // Clearing asks first.
    session->conversation().appendNotice("Something happened", false);
    // The click returns while the question is still open, so the test can inspect the box and
    // answer it.
    QTest::mouseClick(toolbar->findChild<QAbstractButton*>("clearSession"), Qt::LeftButton);
    auto* confirm = pane.findChild<QMessageBox*>("clearSessionConfirm");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(session->conversation().timeline().size(), 1u);
    QTest::keyClick(confirm, Qt::Key_Return); // the default is Cancel
    EXPECT_EQ(session->conversation().timeline().size(), 1u);
    QTest::mouseClick(toolbar->findChild<QAbstractButton*>("clearSession"), Qt::LeftButton);
    confirm = pane.findChild<QMessageBox*>("clearSessionConfirm");
    // The dismissed box may still be among the pane's children and would match by name, so the
    // search goes on until it meets a visible one.
    ASSERT_TRUE(waitFor([&] {
        confirm = nullptr;
        for (auto* box : pane.findChildren<QMessageBox*>("clearSessionConfirm"))
            if (box->isVisible())
                confirm = box;
        return confirm != nullptr;
    }));
    QTest::mouseClick(confirm->findChild<QAbstractButton*>("clearSessionConfirmButton"), Qt::LeftButton);
    EXPECT_TRUE(session->conversation().timeline().empty());
}

// A narrow pane moves the toolbar's controls on the right into "More", from where they work as before;
// they come back as the pane widens, except one its owner hid meanwhile.
TEST_F(AgentPaneTest, ANarrowToolbarMovesWhatDoesNotFitIntoMore) {
    // The branch and checkpoint controls the code area adds to the toolbar, on a git project.
    parts.worktreeControl = [](AgentSession& s, QWidget* parent) -> QWidget* {
        // The factories are set before the pane is shown, as the toolbar takes its controls from
        // them when it is built.
        return new WorktreeToolbarControl(s, parent);
    };
    parts.checkpointsButton = [](AgentSession& s, QWidget* parent) -> QWidget* {
        return new CheckpointsButton(s, parent);
    };
    makeRepository(project);
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session);
    SessionToolbar* toolbar = pane.toolbar();
    ToolbarOverflow& overflow = toolbar->overflow();
    QToolButton* more = overflow.moreButton();
    auto* clear = toolbar->findChild<QAbstractButton*>("clearSession");
    auto* changes = toolbar->findChild<QAbstractButton*>("changesButton");
    // Lets the first layout finish, since what fits in the bar is known only then.
    QCoreApplication::processEvents();
    EXPECT_FALSE(more->isVisible());
    EXPECT_TRUE(overflow.overflowed().empty());
    EXPECT_FALSE(changes->isVisible()) << "nothing to review yet";

    // As narrow as the pane goes (an 800 wide window).
    pane.resize(1, 600);
    // The requested width of 1 is raised to the pane's minimum, so this is the narrowest state a
    // user can reach.
    ASSERT_TRUE(waitFor([&] { return more->isVisible(); }))
        << "the More button shows; the bar is " << toolbar->width() << " of " << pane.width()
        << " wide, its row needs " << toolbar->layout()->minimumSize().width();
    EXPECT_LE(toolbar->layout()->minimumSize().width(), toolbar->width()) << "the rest fits";
    EXPECT_EQ(more->accessibleName(), "More");
    EXPECT_EQ(more->toolTip(), "More");
    // The picture is taken of panes built just for it; the pane under test is not touched.
    screenshotBoth(QStringLiteral("agent-pane-narrow"), [&]() -> std::unique_ptr<QWidget> {
        auto narrow =
            std::make_unique<AgentSessionPane>(*state, *session, WorkspaceScope(project), nullptr, nullptr);
        narrow->resize(1, 600);
        return narrow;
    });
    ASSERT_FALSE(clear->isVisible());
    const std::vector<QWidget*> moved = overflow.overflowed();
    EXPECT_NE(std::find(moved.begin(), moved.end(), clear), moved.end());
    EXPECT_EQ(std::find(moved.begin(), moved.end(), changes), moved.end())
        << "a hidden control is not listed";

    // The menu's entry asks as the button does.
    session->conversation().appendNotice("Something happened", false);
    // The menu is opened before its entry is looked up, as a user would do it. The entry's name is
    // "more:" followed by the button's own name.
    more->menu()->popup(more->mapToGlobal(QPoint(0, more->height())));
    auto* entry = more->menu()->findChild<QAction*>("more:clearSession");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text(), "Clear session");
    entry->trigger();
    more->menu()->hide();
    QMessageBox* confirm = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (auto* box : pane.findChildren<QMessageBox*>("clearSessionConfirm"))
            if (box->isVisible())
                confirm = box;
        return confirm != nullptr;
    })) << "clearing asks first";
    // Turns the question down, so no open box is left over when the pane is resized.
    confirm->reject();

    pane.resize(1200, 760);
    ASSERT_TRUE(waitFor([&] { return !more->isVisible(); })) << "a wide pane needs no More button";
    EXPECT_TRUE(clear->isVisible());
    // Widening brings back only what the overflow had moved. This button was hidden for lack of
    // changes and must not be shown by mistake.
    EXPECT_FALSE(changes->isVisible()) << "what its owner hid stays hidden";
}

// On a branch, its menu is the only way to merge: as the pane narrows it is the last control to fold.
TEST_F(AgentPaneTest, TheBranchMenuIsTheLastControlToFold) {
    parts.worktreeControl = [](AgentSession& s, QWidget* parent) -> QWidget* {
        return new WorktreeToolbarControl(s, parent);
    };
    parts.checkpointsButton = [](AgentSession& s, QWidget* parent) -> QWidget* {
        return new CheckpointsButton(s, parent);
    };
    makeRepository(project);
    // Stands in as the worktree's directory, so it has to exist until the test ends.
    QTemporaryDir elsewhere;
    AgentSession* session = makeSession();
    // The branch state is set by hand, with the project's real HEAD commit, and no worktree is
    // created. It is set before the pane is shown, so the toolbar starts out on the branch.
    session->git().setWorktree(
        WorktreeSessionState{project, elsewhere.path(), QStringLiteral("vaveruror/demo-abc123"),
                             git(project, {"rev-parse", "HEAD"}), QStringLiteral("main"), std::nullopt});
    AgentSessionPane& pane = showPane(session);
    SessionToolbar* toolbar = pane.toolbar();
    ToolbarOverflow& overflow = toolbar->overflow();
    auto* branch = toolbar->findChild<QWidget*>("worktreeControl");
    auto* sandbox = toolbar->findChild<QWidget*>("sandboxMenu");
    ASSERT_TRUE(branch && sandbox);
    pane.resize(1, 600);
    ASSERT_TRUE(waitFor([&] { return overflow.moreButton()->isVisible(); }));
    // Widened until the branch menu is back: the controls that go after it in order are still folded.
    int width = 1;
    // Widens in steps of 20 to stop close to the width at which the branch menu returns. The limit
    // of 2000 ends the loop if it never does, and the assertion below then fails.
    while (!branch->isVisible() && width < 2000) {
        width += 20;
        pane.resize(width, 600);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(branch->isVisible());
    const std::vector<QWidget*> moved = overflow.overflowed();
    // Controls return in the reverse of the order in which they fold. With the sandbox menu still
    // folded at this width, the branch menu must be the later of the two to go.
    EXPECT_NE(std::find(moved.begin(), moved.end(), sandbox), moved.end())
        << "the branch menu came back only after the sandbox menu, at " << width;
}

// "Send to cloud" opens the new cloud task with the project's GitHub repository and the last prompt, else
// the draft; without a GitHub origin it asks for a repository.
TEST_F(AgentPaneTest, SendToCloudStartsACloudTaskWithTheLastPrompt) {
    makeRepository(project);
    // Declared before the pane is made, because the pane is given a pointer to it.
    CloudNavigation navigation;
    // Starts on the page of a single run, so that the empty path below shows that the navigation
    // really went back to the top.
    navigation.setPath({CloudNavigation::Route::run("r1")});
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session, {1200, 760}, &navigation);

    // The conversation has no prompt yet, so the draft is used, without the white space around it.
    session->setDraft("  \n Fix the flaky test \n");
    pane.startCloudTask();
    // The project's remote is looked up first, so the new task appears only after a while.
    ASSERT_TRUE(waitFor([&] { return navigation.newTask().has_value(); }));
    EXPECT_EQ(navigation.newTask()->prompt, "Fix the flaky test");
    EXPECT_EQ(navigation.newTask()->repoFullName, std::nullopt);
    EXPECT_EQ(navigation.newTask()->note, QString::fromLatin1(noRemoteNote));
    EXPECT_TRUE(navigation.isShowingCloud());
    EXPECT_TRUE(navigation.path().isEmpty());

    // The repository name is taken from the SSH form of the address, which gives "octo/demo".
    git(project, {"remote", "add", "origin", "git@github.com:octo/demo.git"});
    session->conversation().upsertTimelineItem(
        "p1", AgentTimelineItem{AgentTimelineItem::UserPrompt{"p1", "First ask"}});
    session->conversation().upsertTimelineItem(
        "p2", AgentTimelineItem{AgentTimelineItem::UserPrompt{"p2", "  Last ask\n"}});
    // A notice now follows the prompts, so the last prompt has to be found by its kind and is not
    // simply the last item.
    session->conversation().appendNotice("Done", false);
    const QUuid first = navigation.newTask()->id;
    // Removes the earlier task; otherwise the wait below would end at once on the old one.
    navigation.setNewTask(std::nullopt);
    pane.startCloudTask();
    ASSERT_TRUE(waitFor([&] { return navigation.newTask().has_value(); }));
    // Unlike the draft, a prompt from the conversation is passed on exactly as it stands, spaces
    // and line break included.
    EXPECT_EQ(navigation.newTask()->prompt, "  Last ask\n");
    EXPECT_EQ(navigation.newTask()->repoFullName, "octo/demo");
    EXPECT_EQ(navigation.newTask()->note, std::nullopt);
    // Each request makes a task with a new id, so two requests in a row can be told apart.
    EXPECT_NE(navigation.newTask()->id, first);
}

// The editor grows with its text, so a short text needs no scroll bar; thirty lines are more than
// it grows to.
TEST_F(AgentPaneTest, ComposerScrollBarIsSlimAndOnlyThereWhenTheTextOverflows) {
    AgentSession* session = makeSession(false);
    AgentSessionPane& pane = showPane(session);
    auto* editor = pane.findChild<ComposerTextView*>("composerEditor");
    ASSERT_TRUE(editor);
    QScrollBar* bar = editor->verticalScrollBar();
    for (const QString& text : {QString(), QString("One line")}) {
        editor->setText(text);
        // Waits until the editor has taken its measured height, because the bar's state means
        // little before that.
        EXPECT_TRUE(waitFor([&] { return editor->height() == qRound(editor->measuredHeight()); }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(bar->isVisible()) << text.toStdString();
    }
    editor->setText(QString("line\n").repeated(30));
    EXPECT_TRUE(waitFor([&] { return bar->isVisible(); }));
    EXPECT_LE(bar->width(), 8);
}

// In a small window and a large one, the review sheet and the toolbar's popovers lie within the window,
// whichever end of the toolbar their button sits at.
TEST_F(AgentPaneTest, SheetsAndPopoversLieWithinTheWindow) {
    // Adds the code area's controls before the pane is built, the changes button and its review
    // sheet among the things tested here.
    useCodeAreaParts();
    script(json::array(
        {json::array({writeCall("w1", "notes.txt", "one\ntwo\n")}), json::array({textEvent("done")})}));
    AgentSession* session = makeSession();
    // In this mode the write runs without asking, so no approval sheet gets in the way.
    session->state().setPermissionMode(AgentPermissionMode::acceptEdits);
    AgentSessionPane& pane = showPane(session, {800, 600});
    SessionToolbar* toolbar = pane.toolbar();
    // Presses a toolbar button, or its entry under More where the bar had no room for it.
    const auto press = [&](const char* name) {
        auto* button = toolbar->findChild<QAbstractButton*>(name);
        if (button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        QToolButton* more = toolbar->overflow().moreButton();
        more->menu()->popup(more->mapToGlobal(QPoint(0, more->height())));
        auto* entry = more->menu()->findChild<QAction*>(QStringLiteral("more:") + name);
        // On failure this returns from the lambda only, not from the test; the wait for the
        // popover after the call then fails in turn.
        ASSERT_TRUE(entry) << name;
        entry->trigger();
        more->menu()->hide();
    };
    const auto popover = [&](const char* name) -> QWidget* {
        // Popovers are looked for among the toolbar's direct children. A hidden one counts as
        // none, so the same lookup serves to wait for opening and for closing.
        QWidget* found = toolbar->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
        return found && found->isVisible() ? found : nullptr;
    };
    const std::vector<QSize> sizes = {QSize(1400, 900), QSize(800, 600)};
    // Lets the new size take effect, including what moves into More, before the frame is read and
    // any button is pressed.
    const auto resized = [&](QSize size) {
        pane.resize(size);
        QCoreApplication::processEvents();
        return pane.frameGeometry();
    };

    // With nothing to review, the credits button is the last but one of the bar.
    for (const QSize size : sizes) {
        SCOPED_TRACE(size.width());
        const QRect window = resized(size);
        for (const auto& [button, name] : {std::pair{"projectContextButton", "projectContextPopover"},
                                           std::pair{"creditsButton", "budgetEditor"}}) {
            press(button);
            ASSERT_TRUE(waitFor([&] { return popover(name) != nullptr; })) << name;
            EXPECT_TRUE(window.contains(popover(name)->frameGeometry()))
                << name << " ends at " << popover(name)->frameGeometry().right() << " in a window ending at "
                << window.right();
            // The popover is closed before the next one is opened, so each is measured by itself.
            QTest::keyClick(popover(name), Qt::Key_Escape);
            ASSERT_TRUE(waitFor([&] { return popover(name) == nullptr; })) << name;
        }
    }

    typeAndSubmit(pane, "Write notes");
    // The end of the run alone is not enough: the changes button has something to show only once
    // there are pending edits.
    ASSERT_TRUE(waitFor(
        [&] { return !session->runner().isRunning() && !session->git().pendingEdits().isEmpty(); }, 20000));
    for (const QSize size : sizes) {
        SCOPED_TRACE(size.width());
        const QRect window = resized(size);
        press("changesButton");
        ASSERT_TRUE(waitFor([&] { return pane.diffReviewSheet() && pane.diffReviewSheet()->isVisible(); }));
        QDialog* review = pane.diffReviewSheet();
        EXPECT_TRUE(window.contains(review->frameGeometry())) << "review sheet";
        for (const char* name : {"diffReviewRevert", "diffReviewDone"}) {
            auto* button = review->findChild<QAbstractButton*>(name);
            ASSERT_TRUE(button && button->isVisible()) << name;
            // A button's position is relative to its parent, so it is mapped to the screen before
            // it is compared with the window's frame.
            EXPECT_TRUE(window.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()))) << name;
        }
        QTest::mouseClick(review->findChild<QAbstractButton*>("diffReviewDone"), Qt::LeftButton);
        // The sheet has to be gone before the next size, or the wait for it to open would be met
        // by the old one.
        ASSERT_TRUE(waitFor([&] { return !pane.diffReviewSheet(); }));
    }
}
