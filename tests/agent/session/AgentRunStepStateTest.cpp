/*
 * Checks the state a run leaves behind between and after its steps: files on disk, pending edits,
 * archived sessions, spending and streaming flags. Several tests stop a run in the middle by
 * setting the permission mode to ask, which holds each write until a decision is made, and then
 * change or inspect the world while the run waits. Because the run goes on asynchronously, the
 * tests wait for a visible condition before they read, and keep ids or paths to tell one waiting
 * approval from the next.
 */
#include "SessionTestSupport.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

// The user changes the file while an edit waits for approval: the approval is asked again against the
// file as it is now, and an edit that no longer fits is a tool error the model reads.
TEST_F(AgentSessionTest, AnApprovedEditIsWrittenOnlyOverTheTextItWasMadeFrom) {
    const QString file = project + "/app.txt";
    writeText(file, "alpha\nbeta\ngamma\n");
    script(json::array(
        {json::array({callsEvent(
             {{"e1", "edit_file", {{"path", "app.txt"}, {"old_string", "beta"}, {"new_string", "BETA"}}}})}),
         json::array(
             {callsEvent({{"e2",
                           "edit_file",
                           {{"path", "app.txt"}, {"old_string", "gamma"}, {"new_string", "GAMMA"}}}})}),
         json::array({textEvent("Done.")})}));
    AgentSession* session = makeSession();
    session->state().setPermissionMode(AgentPermissionMode::ask);
    send(session, "Edit app.txt");
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }));
    // Kept to recognise the second question: both approvals concern the same edit and path, so
    // only the id shows that it was asked anew.
    const QUuid shown = session->approvals().pending()->id;
    // The added line leaves "beta" in place, so the edit still fits, but the text it was computed
    // from is out of date.
    writeText(file, "alpha\nbeta\ngamma\nuser line\n");
    session->approvals().decide(ApprovalDecision::allowOnce);

    ASSERT_TRUE(waitUntil(
        [&] { return session->approvals().pending() && session->approvals().pending()->id != shown; }));
    EXPECT_EQ(readText(file), "alpha\nbeta\ngamma\nuser line\n")
        << "nothing is written over the user's change";
    EXPECT_EQ(session->approvals().pending()->path, "app.txt");
    EXPECT_TRUE(session->approvals().pending()->detail.contains("+BETA"))
        << session->approvals().pending()->detail.toStdString();
    // The leading space marks an unchanged context line in the diff. The user's line can only
    // appear there if the diff was rebuilt from the changed file.
    EXPECT_TRUE(session->approvals().pending()->detail.contains(" user line"))
        << "the diff is made from the new content";
    session->approvals().decide(ApprovalDecision::allowOnce);

    ASSERT_TRUE(waitUntil([&] {
        return session->approvals().pending() && session->approvals().pending()->detail.contains("+GAMMA");
    }));
    EXPECT_EQ(readText(file), "alpha\nBETA\ngamma\nuser line\n");
    // This time the change removes "gamma", the old_string of the waiting edit, so the edit cannot
    // be made again from the new content.
    writeText(file, "alpha\nBETA\nuser line\n");
    session->approvals().decide(ApprovalDecision::allowOnce);
    // The run finishes with no further decision: an edit that no longer fits is not asked about
    // again, and its error does not fail the run.
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    EXPECT_EQ(readText(file), "alpha\nBETA\nuser line\n");
    std::optional<ToolResult> second;
    // The results are searched by call id, as the error is reported to the model in the transcript
    // and not as the status of the run.
    for (const AgentMessage& message : session->conversation().transcript())
        if (message.toolResult && message.toolResult->toolCallId == "e2")
            second = message.toolResult;
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->isError);
    EXPECT_TRUE(second->content.contains("old_string was not found in app.txt"))
        << second->content.toStdString();

    // Revert goes back to the text the agent wrote over, the user's line included.
    ASSERT_EQ(session->git().pendingEdits().size(), 1);
    // Only e1 wrote anything, so there is one pending edit. Its before text is the one with "user
    // line", not the three lines the file had when the model asked for the edit.
    EXPECT_EQ(session->git().pendingEdits().front().before, "alpha\nbeta\ngamma\nuser line\n");
}

// A run killed while it waits leaves an archive with every step it finished: the tool card, the
// change to review and the cost, read back by a new store as the next start would.
TEST_F(AgentSessionTest, EachFinishedStepIsInTheArchiveBeforeTheRunEnds) {
    writeText(project + "/app.txt", "one\n");
    script(json::array(
        {json::array({callsEvent({{"w1", "write_file", {{"path", "app.txt"}, {"content", "two\n"}}}}),
                      {{"type", "usage"}, {"turnCost", 0.25}}}),
         json::array({textEvent("Now the notes."),
                      callsEvent({{"w2", "write_file", {{"path", "notes.txt"}, {"content", "n\n"}}}}),
                      {{"type", "usage"}, {"turnCost", 0.5}}}),
         json::array({textEvent("Done.")})}));
    const QString archiveFile = QDir(temp.path()).filePath("coding-sessions.json");
    CodingSessionStore store(storeFactory(), CodingSessionArchive(archiveFile), nullptr);
    ASSERT_TRUE(waitUntil([&] { return store.isLoaded(); }));
    AgentSession* session = store.createSession(project);
    session->state().setPermissionMode(AgentPermissionMode::ask);
    send(session, "Rewrite app.txt");
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }));
    session->approvals().decide(ApprovalDecision::allowOnce);
    // The run waits on its second write, with its first step done.
    ASSERT_TRUE(waitUntil([&] {
        return session->approvals().pending() && session->approvals().pending()->path == "notes.txt";
    }));
    // The archive is written in the background. Opening it before the save ends could show an
    // older step.
    ASSERT_TRUE(waitUntil([&] { return !store.isSaving(); }));
    EXPECT_TRUE(session->runner().isRunning());

    // The second store reads the same file while the first still holds the waiting run, so
    // everything it finds was saved before the run ended.
    CodingSessionStore next(storeFactory(), CodingSessionArchive(archiveFile), nullptr);
    ASSERT_TRUE(waitUntil([&] { return next.isLoaded(); }));
    const auto restored = next.restoreSessions(project);
    ASSERT_EQ(restored.size(), 1u);
    AgentSession* back = restored.front();
    // 0.25 + 0.5: the cost of the second reply counts as soon as the reply is in, although its
    // write has not been approved.
    EXPECT_DOUBLE_EQ(back->runner().runCost(), 0.75);
    const auto tools = items<ToolInvocation>(back);
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.front()->name, "write_file");
    EXPECT_EQ(tools.front()->status, ToolInvocation::Status::succeeded);
    EXPECT_EQ(tools.front()->summary, "Rewrote app.txt (+1 -1)");
    const auto texts = items<AgentTimelineItem::AssistantText>(back);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back()->text, "Now the notes.");
    // Pending edits come back after the session itself, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !back->git().pendingEdits().isEmpty(); }));
    const PendingEdit edit = back->git().pendingEdits().front();
    EXPECT_EQ(edit.path, "app.txt");
    EXPECT_EQ(edit.before, "one\n");
    EXPECT_EQ(edit.after, "two\n");
    // The restored hunks must equal those of the live session, since keeping or reverting a part
    // of an edit refers to them.
    EXPECT_EQ(edit.hunks, session->git().pendingEdits().front().hunks);
    run(back->git().revertPendingEdit(edit));
    EXPECT_EQ(readText(project + "/app.txt"), "one\n") << "the restored change can be reverted";
}

// The ceiling holds for one run: a new prompt starts with all of it, and Continue is offered only
// while the paused run has some left.
TEST_F(AgentSessionTest, TheCreditBudgetIsPerRun) {
    const json usage = {{"type", "usage"}, {"turnCost", 0.05}};
    script(json::array({json::array({textEvent("First."), {{"type", "usage"}, {"turnCost", 0.12}}}),
                        json::array({callsEvent({{"l1", "list_directory", {{"path", "."}}}}), usage}),
                        json::array({callsEvent({{"l2", "list_directory", {{"path", "."}}}}), usage}),
                        json::array({textEvent("Done.")})}));
    AgentSession* session = makeSession();
    send(session, "First");
    ASSERT_TRUE(finished(session));
    // Set after the first run spent 0.12. Were that counted against the ceiling of 0.02, the
    // second run could not take a single step.
    ASSERT_FALSE(session->runner().setBudgetCredits(0.02).has_value());

    send(session, "Second");
    ASSERT_TRUE(finished(session));
    // One request from the first run and one from the second. The ceiling is checked between
    // steps, so a step may overshoot it: 0.05 was spent against 0.02.
    EXPECT_EQ(turns().size(), 2u) << "the new run took one step before its own spending reached the ceiling";
    // Paused by its own ceiling, not failed.
    EXPECT_EQ(session->status(), AgentRunStatus::stopped);
    EXPECT_EQ(session->statusBadge(), AgentStatusBadge::stopped);
    EXPECT_EQ(session->state().lastError(), std::nullopt);
    EXPECT_EQ(notices(session).back(),
              "This run has used its budget of 0.02 credits (0.05 spent). Raise the budget to let it go on.");
    EXPECT_NEAR(session->runner().spentThisRun(), 0.05, 1e-9);
    // 0.12 from the first run plus 0.05 from the second; the budget looks at spentThisRun, which
    // leaves the first out.
    EXPECT_NEAR(session->runner().runCost(), 0.17, 1e-9);
    EXPECT_FALSE(session->runner().canContinue());
    // Continuing with nothing left of the budget is a no-op and takes no request from the script.
    session->continueRun();
    EXPECT_FALSE(session->runner().isRunning());

    QSignalSpy offered(&session->runner(), &AgentRunLoop::canContinueChanged);
    ASSERT_FALSE(session->runner().setBudgetCredits(1).has_value());
    EXPECT_TRUE(session->runner().canContinue());
    EXPECT_EQ(offered.count(), 1);
    session->continueRun();
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    // Continuing adds two requests to the two before: the l2 listing and the closing text. Only
    // the listing reports a cost, so the total goes from 0.17 to 0.22.
    EXPECT_EQ(turns().size(), 4u);
    EXPECT_NEAR(session->runner().runCost(), 0.22, 1e-9) << "the session's spending is still shown whole";
}

TEST_F(AgentSessionTest, AReplyThatBreaksOffIsNoLongerStreaming) {
    // The error arrives in the same reply as the text, after the text item was opened, so the
    // failure path has to close the item.
    script(json::array(
        {json::array({textEvent("Half a rep"), {{"type", "error"}, {"error", "The connection dropped."}}})}));
    AgentSession* session = makeSession();
    send(session, "Hi");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::failed);
    const auto texts = items<AgentTimelineItem::AssistantText>(session);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts.front()->text, "Half a rep");
    EXPECT_FALSE(texts.front()->isStreaming);
}
