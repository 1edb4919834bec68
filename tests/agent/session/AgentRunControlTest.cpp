#include "SessionTestSupport.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/PromptQueue.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "agent/tools/CommandSandbox.h"
#include "base/NextEmission.h"

#include <QTimer>

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

TEST_F(AgentSessionTest, ApprovalsAllowOnceAlwaysAndDeny) {
    // Each inner array is one reply, and a reply with tool calls is followed by another once they
    // are answered. The three prompts therefore use three, two and two of these seven replies.
    script(json::array({json::array({writeCall("w1", "one.txt", "1")}),
                        json::array({writeCall("w2", "two.txt", "2")}), json::array({textEvent("ok")}),
                        json::array({writeCall("w3", "three.txt", "3")}), json::array({textEvent("ok")}),
                        json::array({callsEvent({{"r1", "run_command", {{"command", "touch four.txt"}}}})}),
                        json::array({textEvent("declined")})}));
    AgentSession* session = makeSession();
    session->state().setPermissionMode(AgentPermissionMode::ask);
    send(session, "Write files");
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }));
    EXPECT_EQ(session->statusBadge(), AgentStatusBadge::needsAttention);
    session->approvals().decide(ApprovalDecision::allowOnce);
    // Allowing once covers only the first write, so the second asks again. By then one.txt exists,
    // as the second reply is requested only after the first call has finished.
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }));
    EXPECT_EQ(readText(project + "/one.txt"), "1");
    session->approvals().decide(ApprovalDecision::allowAlways);
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(readText(project + "/two.txt"), "2");

    // "write" is remembered for the session: the next write is not asked.
    send(session, "Another");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(readText(project + "/three.txt"), "3");
    // Edits pile up over both runs: two files from the first prompt and one from the second.
    EXPECT_EQ(session->git().pendingEdits().size(), 3);

    // The remembered permission covers writes only, so a command still has to ask.
    send(session, "Run it");
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }));
    session->approvals().decide(ApprovalDecision::deny);
    ASSERT_TRUE(finished(session));
    EXPECT_FALSE(QFile::exists(project + "/four.txt"));
    const auto tools = items<ToolInvocation>(session);
    EXPECT_EQ(tools.back()->status, ToolInvocation::Status::denied);
    EXPECT_EQ(tools.back()->summary, "Declined by you");
    // A refusal is an answer to the model, not a failure of the run: the model replies "declined"
    // and the run ends normally.
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
}

TEST_F(AgentSessionTest, ApprovalQueueRules) {
    AgentSession* session = makeSession();
    session->state().setPermissionMode(AgentPermissionMode::ask);
    const auto write = ApprovalRequest::writeFile("a", "write a");
    const auto command = ApprovalRequest::runCommand("git status", ".", "run");
    // Different command line, same approval key as "git status". Allowing that one always must
    // therefore settle this one too.
    const auto sameKey = ApprovalRequest::runCommand("git log", ".", "run");
    const auto unsandboxed = ApprovalRequest::unsandboxedCommand("ls", ".", "outside");
    // A slot stays empty until its request is answered, which tells "still waiting" apart from a
    // denial.
    std::vector<std::optional<ApprovalDecision>> answers(4);
    // The request is taken by value so that the suspended coroutine owns its copy. The references
    // it uses belong to this named lambda, which has to stay alive until all four are answered.
    const auto ask = [&](ApprovalRequest request, int slot) -> QCoro::Task<> {
        answers[slot] = co_await session->approvals().request(request);
    };
    // Each launch runs up to its wait, so the order here is the queue order and the first request
    // is pending at once, without turning the event loop.
    launch(ask(write, 0));
    launch(ask(command, 1));
    launch(ask(sameKey, 2));
    launch(ask(unsandboxed, 3));
    ASSERT_EQ(session->approvals().pending()->id, write.id);
    session->approvals().dismiss(QUuid::createUuid()); // stale: nothing happens
    // Dismissing the shown request counts as a denial and brings up the next one.
    session->approvals().dismiss(write.id);
    ASSERT_TRUE(waitUntil([&] { return answers[0].has_value(); }));
    EXPECT_EQ(answers[0], ApprovalDecision::deny);
    ASSERT_EQ(session->approvals().pending()->id, command.id);
    session->approvals().decide(ApprovalDecision::allowAlways);
    // The queued request with the same key passes without being shown; the unsandboxed one is shown.
    ASSERT_TRUE(waitUntil([&] { return answers[2].has_value(); }));
    EXPECT_EQ(answers[1], ApprovalDecision::allowAlways);
    // The queued request gets allowOnce, not allowAlways: only the request the user actually
    // decided on carries the lasting answer.
    EXPECT_EQ(answers[2], ApprovalDecision::allowOnce);
    ASSERT_EQ(session->approvals().pending()->id, unsandboxed.id);
    session->approvals().denyAll(false);
    ASSERT_TRUE(waitUntil([&] { return answers[3].has_value(); }));
    EXPECT_EQ(answers[3], ApprovalDecision::deny);
    session->approvals().decide(ApprovalDecision::allowOnce); // after the denial: changes nothing
    EXPECT_FALSE(session->approvals().pending());

    // autoDecision answers without queueing anything, and an empty result means the user must be
    // asked. Even fullAuto does not cover leaving the sandbox.
    session->state().setPermissionMode(AgentPermissionMode::fullAuto);
    EXPECT_EQ(session->approvals().autoDecision(ApprovalRequest::mcp("s", "t", "d")),
              ApprovalDecision::allowOnce);
    EXPECT_EQ(session->approvals().autoDecision(unsandboxed), std::nullopt);
    // This mode covers file writes but not MCP calls.
    session->state().setPermissionMode(AgentPermissionMode::acceptEdits);
    EXPECT_EQ(session->approvals().autoDecision(ApprovalRequest::writeFile("b", "d")),
              ApprovalDecision::allowOnce);
    EXPECT_EQ(session->approvals().autoDecision(ApprovalRequest::mcp("s", "t", "d")), std::nullopt);
    // Assisted approvals let "ls" through as allowReadOnly, a narrower answer than allowOnce.
    session->state().setAssistedApprovals(true);
    EXPECT_EQ(session->approvals().autoDecision(ApprovalRequest::runCommand("ls", ".", "d")),
              ApprovalDecision::allowReadOnly);
    // A reset forgets both the remembered git permission and assisted approvals, so a git command
    // has to be asked about again.
    session->reset();
    EXPECT_EQ(session->approvals().autoDecision(ApprovalRequest::runCommand("git diff", ".", "d")),
              std::nullopt);
}

// With the sandbox on, a commit is asked about once, to run outside, and runs there without the
// repository's hooks.
TEST_F(AgentSessionTest, ASandboxedCommitIsAskedOnceToRunOutside) {
    // The path is checked first, so the probe runs only when bubblewrap is installed. It may be
    // installed and still be unusable, for example where the system forbids user namespaces.
    if (!CommandSandbox::bubblewrapPath() || run(CommandSandbox::unavailableReason(true)))
        GTEST_SKIP() << "bubblewrap cannot run here";
    makeRepository(project);
    // Git refuses to commit without an identity. Setting it in the repository keeps the test
    // independent of the machine's own configuration.
    git(project, {"config", "user.email", "t@example.com"});
    git(project, {"config", "user.name", "T"});
    writeText(project + "/.git/hooks/pre-commit", "#!/bin/sh\ntouch hook-ran\n");
    // Git skips a hook that is not executable. Without this the check for hook-ran would pass even
    // if hooks were enabled.
    QFile::setPermissions(project + "/.git/hooks/pre-commit", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    writeText(project + "/notes.txt", "notes\n");
    script(json::array(
        {json::array({callsEvent(
             {{"c", "run_command", {{"command", "git add -A && git commit -q -m 'Add notes'"}}}})}),
         json::array({textEvent("Committed.")})}));
    AgentSession* session = makeSession();
    session->state().setSandboxCommands(true);
    int asked = 0;
    // The signal also fires when the pending request goes away, so only changes that leave
    // something pending are counted.
    QObject::connect(&session->approvals(), &ApprovalQueue::pendingChanged, session,
                     [&] { asked += session->approvals().pending() ? 1 : 0; });
    send(session, "Commit the notes");
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }));
    EXPECT_EQ(session->approvals().pending()->kind, ApprovalRequest::Kind::unsandboxedCommand);
    EXPECT_TRUE(session->approvals().pending()->detail.contains(
        "git add and git commit write the repository\u2019s metadata, which the sandbox keeps read-only."))
        << session->approvals().pending()->detail.toStdString();
    session->approvals().decide(ApprovalDecision::allowOnce);
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(git(project, {"log", "-1", "--format=%s"}), "Add notes");
    // Empty porcelain output means everything was committed and nothing untracked was left in the
    // project.
    EXPECT_EQ(git(project, {"status", "--porcelain"}), "");
    EXPECT_FALSE(QFile::exists(project + "/hook-ran"));
    const auto tools = items<ToolInvocation>(session);
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.back()->status, ToolInvocation::Status::succeeded);
}

// Stop at each place a run waits: the service, an approval, a tool's process, the queue behind it.
TEST_F(AgentSessionTest, StopEndsTheRunAsStoppedWhereverItWaits) {
    // One place to wait: the scripted replies that lead there, and a predicate that turns true
    // once the run has arrived.
    struct Case {
        const char* name;
        json turns;
        std::function<bool(AgentSession*)> waiting;
    };
    const std::vector<Case> cases{
        {"silent service",
         json::array({json{{"events", json::array({textEvent("Partial")})}, {"holdAfter", 1}}}),
         [](AgentSession* s) {
             // The service sends one event and then holds, so seeing the partial text proves the
             // run is waiting for more. The emptiness check must come first, as back() on an empty
             // timeline is undefined.
             return !s->conversation().timeline().empty() &&
                    s->conversation().timeline().back().as<AgentTimelineItem::AssistantText>();
         }},
        {"approval",
         json::array({json::array({callsEvent({{"r", "run_command", {{"command", "touch x.txt"}}},
                                               {"r2", "read_file", {{"path", "x.txt"}}}})})}),
         [](AgentSession* s) { return s->approvals().pending().has_value(); }},
        {"command",
         json::array({json::array({callsEvent({{"r", "run_command", {{"command", "sleep 30"}}}})})}),
         [](AgentSession* s) {
             // A tool call with status running shows that the run has got past approval and into
             // the command.
             for (const auto& item : s->conversation().timeline())
                 if (auto* tool = item.as<ToolInvocation>();
                     tool && tool->status == ToolInvocation::Status::running)
                     return true;
             return false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.turns);
        AgentSession* session = makeSession();
        // The sleep must start without a question, while the touch must stop at one, so the two
        // cases need opposite modes.
        session->state().setPermissionMode(std::string(c.name) == "command" ? AgentPermissionMode::fullAuto
                                                                            : AgentPermissionMode::ask);
        send(session, "Go");
        session->prompts().enqueue("Next", "demo-model");
        ASSERT_TRUE(waitUntil([&] { return c.waiting(session); }));
        // Stopping takes effect before the call returns: the checks below run without turning the
        // event loop.
        session->runner().stop();
        EXPECT_FALSE(session->runner().isRunning());
        EXPECT_EQ(session->status(), AgentRunStatus::stopped);
        EXPECT_TRUE(session->runner().canContinue());
        EXPECT_FALSE(session->approvals().pending());
        EXPECT_EQ(notices(session).back(), "Stopped.");
        // Every call of the reply is answered, and nothing of the old run lands later.
        const auto transcript = session->conversation().transcript();
        // In the silent-service case the reply made no calls, so there is no tool message to
        // check.
        if (transcript.back().role == "tool") {
            EXPECT_EQ(transcript.back().content, "Not run: the run was stopped before this call.");
        }
        // Let the service answer what it held back, then wait until the stopped run has unwound.
        hooks.call("POST", "/__test/agent/release");
        // A stopped run is no longer running but may still be unwinding. Comparing the transcript
        // before that ends would miss a late write.
        ASSERT_TRUE(waitUntil([&] { return !session->runner().isWindingDown(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(session->conversation().transcript(), transcript);
        EXPECT_EQ(session->status(), AgentRunStatus::stopped);
        EXPECT_EQ(session->prompts().prompts().size(), 1u) << "the queue halts after a stop";
        for (const auto* tool : items<ToolInvocation>(session))
            EXPECT_NE(tool->status, ToolInvocation::Status::running);
    }
}

TEST_F(AgentSessionTest, ResetDuringARunKeepsTheDyingRunOut) {
    script(json::array(
        {json{{"events",
               json::array({textEvent("old reply"),
                            callsEvent({{"c", "write_file", {{"path", "late.txt"}, {"content", "x"}}}})})},
              {"holdAfter", 1}},
         json::array({textEvent("fresh")})}));
    AgentSession* session = makeSession();
    send(session, "First");
    // Waits until the first reply has begun, so that the reset cuts into an open stream and not
    // into a run that has yet to start.
    ASSERT_TRUE(waitUntil([&] { return !items<AgentTimelineItem::AssistantText>(session).empty(); }));
    session->reset();
    EXPECT_TRUE(session->conversation().timeline().empty());
    EXPECT_TRUE(session->conversation().transcript().empty());
    EXPECT_EQ(session->state().title(), "Session 1");
    hooks.call("POST", "/__test/agent/release");
    // Sent without waiting for the first run to unwind, so its late write call may arrive while
    // this run is active.
    send(session, "Second");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    // Just "Second" and its reply: the first prompt and "old reply" are gone for good.
    ASSERT_EQ(session->conversation().transcript().size(), 2u);
    EXPECT_EQ(session->conversation().transcript()[1].content, "fresh");
    EXPECT_FALSE(QFile::exists(project + "/late.txt"));
    EXPECT_TRUE(session->git().pendingEdits().isEmpty());
    // The reset put the placeholder title back, so the next prompt names the session as if it were
    // the first.
    EXPECT_EQ(session->state().title(), "Second");
}

TEST_F(AgentSessionTest, QueuedPromptsStartAfterASuccessWithTheirModel) {
    // Holding the first reply keeps the run busy, so the prompts enqueued below have to wait in
    // the queue.
    script(json::array({json{{"events", json::array({textEvent("one")})}, {"holdAfter", 1}},
                        json::array({textEvent("two")})}));
    AgentSession* session = makeSession();
    send(session, "First");
    // The text is trimmed before it is stored, and the prompt made only of a space is not queued
    // at all.
    session->prompts().enqueue("  Second  ", "other-model");
    session->prompts().enqueue(" ", "ignored");
    ASSERT_EQ(session->prompts().prompts().size(), 1u);
    hooks.call("POST", "/__test/agent/release");
    ASSERT_TRUE(
        waitUntil([&] { return session->prompts().prompts().empty() && !session->runner().isRunning(); }));
    const json sent = turns();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["model"], "other-model");
    // Positions 0 and 1 hold the first prompt and its reply, so the queued prompt is at 2.
    EXPECT_EQ(session->conversation().transcript()[2].content, "Second");

    session->prompts().enqueue("a", "m");
    session->prompts().enqueue("b", "m");
    const QUuid second = session->prompts().prompts()[1].id;
    // "b" is already last, so moving it one further changes nothing. Moving it by -1 then puts it
    // ahead of "a".
    session->prompts().move(second, 1);
    EXPECT_EQ(session->prompts().prompts()[1].text, "b");
    session->prompts().move(second, -1);
    EXPECT_EQ(session->prompts().prompts()[0].text, "b");
}

TEST_F(AgentSessionTest, StepLimitPausesAndContinueRunsAnotherBlock) {
    json turnsList = json::array();
    // Each of these replies asks for another tool call, so the model never ends the run itself and
    // only the step limit can. The ids c0 to c50 keep the calls distinct.
    for (int i = 0; i < 51; ++i) {
        std::string id = "c";
        id += std::to_string(i);
        turnsList.push_back(json::array({callsEvent({{id, "list_directory", {{"path", "."}}}})}));
    }
    turnsList.push_back(json::array({textEvent("done")}));
    script(turnsList);
    AgentSession* session = makeSession();
    send(session, "Loop");
    // 51 round trips to the stand-in: a loaded machine runs the checked build at a few steps a second.
    ASSERT_TRUE(finished(session, 120000));
    // Reaching the limit counts as a stop and not as a failure, which is why the run can be
    // continued.
    EXPECT_EQ(session->status(), AgentRunStatus::stopped);
    EXPECT_TRUE(session->runner().canContinue());
    EXPECT_EQ(session->runner().currentStep(), 51);
    EXPECT_TRUE(notices(session).back().startsWith("Paused after 50 steps"));
    session->continueRun();
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    EXPECT_EQ(session->conversation().transcript().back().content, "done");
}

TEST_F(AgentSessionTest, TimeBudgetAndCreditBudget) {
    // A budget that runs out gives nothing; the operation keeps going and lands later.
    bool landed = false;
    const auto slow = [&]() -> QCoro::Task<QString> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
        landed = true;
        co_return QStringLiteral("late");
    };
    // The budget is in seconds: 0.05 is 50 ms against an operation of 300 ms.
    EXPECT_EQ(run(withTimeBudget<QString>(0.05, slow)), std::nullopt);
    // Besides proving the operation went on, this wait keeps the local flag alive until the
    // coroutine has written to it.
    EXPECT_TRUE(waitUntil([&] { return landed; }));
    EXPECT_EQ(
        run(withTimeBudget<QString>(5, []() -> QCoro::Task<QString> { co_return QStringLiteral("v"); })),
        "v");
    // An error inside the operation reaches the caller; it is not turned into the empty result of
    // an expired budget.
    EXPECT_THROW(run(withTimeBudget<QString>(5, []() -> QCoro::Task<QString> { throw Error("boom"); })),
                 Error);
    // An unusable budget throws, so it cannot be mistaken for one that ran out or one without end.
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(run(withTimeBudget<QString>(bad, slow)), TimeBudgetError);
    // The owner's cancellation ends the wait at once (a stopped run does not sit out its checkpoint).
    CancellationSource stopButton;
    // The outer optional says whether the wait has ended, the inner one whether it gave a value. A
    // cancelled wait is thus a filled outer with an empty inner.
    std::optional<std::optional<QString>> outcome;
    // The operation outlives the wait; the test lets it end afterwards so nothing is left running.
    QTimer operationEnd;
    operationEnd.setSingleShot(true);
    bool operationEnded = false;
    // This lambda is a temporary, gone once the statement ends, while its coroutine is still
    // suspended. It therefore captures nothing and takes what it needs as parameters, which the
    // coroutine frame keeps.
    launch([](CancellationToken token, std::optional<std::optional<QString>>* out, QTimer* end,
              bool* ended) -> QCoro::Task<> {
        *out = co_await withTimeBudget<QString>(
            30,
            [end, ended]() -> QCoro::Task<QString> {
                // The timer is not started until after the cancellation, so the operation cannot
                // be what ends the wait.
                co_await nextEmission(end, &QTimer::timeout);
                *ended = true;
                co_return QStringLiteral("late");
            },
            token);
    }(stopButton.token(), &outcome, &operationEnd, &operationEnded));
    EXPECT_FALSE(outcome);
    stopButton.cancel();
    // The 2-second limit is far below the 30-second budget, so only the cancellation can end the
    // wait in time.
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 2000));
    EXPECT_EQ(*outcome, std::nullopt);
    operationEnd.start(0);
    ASSERT_TRUE(waitUntil([&] { return operationEnded; }, 2000));

    AgentSession* session = makeSession();
    // The setter returns a value when it refuses an amount and nothing when it accepts. A refused
    // amount leaves the budget unset.
    for (double bad : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(session->runner().setBudgetCredits(bad).has_value());
        EXPECT_EQ(session->runner().budgetCredits(), std::nullopt);
    }
    EXPECT_FALSE(session->runner().setBudgetCredits(2.5).has_value());
    EXPECT_EQ(session->runner().budgetCredits(), 2.5);
}

namespace {

// Keeps the outcome of each finished run in the order reported and drops all other events, so a
// test can compare the whole list.
class RecordingAnalytics : public AgentRunAnalytics {
public:
    void track(const QString& event, const Properties& properties) override {
        if (event != QLatin1String("agent_run_finished"))
            return;
        for (const auto& [key, value] : properties)
            if (key == QLatin1String("outcome"))
                outcomes << value.toString();
    }
    QStringList outcomes;
};

} // namespace

// A run started right after Stop is the only one that writes the session, and the stopped run is
// reported as cancelled, never as a success, even when its reply arrives in full later.
TEST_F(AgentSessionTest, ARunStartedAfterStopOwnsTheSession) {
    // The test keeps its own share of the recorder so that it can read the outcomes the session
    // reports.
    auto analytics = std::make_shared<RecordingAnalytics>();
    script(json::array({json{{"events", json::array({textEvent("old"), writeCall("late", "late.txt", "x")})},
                             {"holdAfter", 1}},
                        json::array({textEvent("new")})}));
    AgentSession* session = makeSession({}, analytics);
    send(session, "First");
    ASSERT_TRUE(waitUntil([&] { return !items<AgentTimelineItem::AssistantText>(session).empty(); }));
    session->runner().stop();
    // Follows the stop with no event loop turn between them, so the first run has had no chance to
    // unwind when the second begins.
    send(session, "Second");
    // Now the old reply can arrive in full, write call included, although its run was stopped.
    hooks.call("POST", "/__test/agent/release");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    EXPECT_EQ(session->conversation().transcript().back().content, "new");
    EXPECT_FALSE(QFile::exists(project + "/late.txt"));
    EXPECT_TRUE(session->git().pendingEdits().isEmpty());
    // Exactly two entries: the stopped run is reported once, first, and its late reply adds no
    // further outcome.
    EXPECT_EQ(analytics->outcomes, (QStringList{"cancelled", "succeeded"}));
    const auto texts = items<AgentTimelineItem::AssistantText>(session);
    ASSERT_EQ(texts.size(), 2u);
    // The partial text of the stopped run stays in the timeline, but closed, so it no longer shows
    // as being written.
    EXPECT_EQ(texts[0]->text, "old");
    EXPECT_FALSE(texts[0]->isStreaming);
}
