/*
 * Drives a session's runs: start() or resume() puts a fresh RunState in m_run and launches a
 * coroutine that takes a git checkpoint, opens the project's environment, then repeats a model
 * turn and its tool calls until there is an outcome. After an await the coroutines check that the
 * loop still exists and that their run is still m_run before going on. A run leaves through
 * finishRun() at its own end or through retireRun() when stop() takes it away; both clear m_run,
 * so the other then finds nothing to do. Spending is measured from a baseline that start() moves
 * and resume() keeps.
 */
#include "agent/session/AgentRunLoop.h"

#include "agent/session/AgentConversation.h"
#include "agent/session/AgentServiceError.h"
#include "agent/session/AgentSystemPrompt.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/ProjectContext.h"
#include "agent/session/SessionState.h"
#include "agent/tools/CommandSandbox.h"
#include "base/Launch.h"

#include <QPointer>
#include <cmath>

namespace quorlai {
namespace {

// The service ended the turn because the run reached the ceiling it was sent with.
bool isBudgetStop(const std::exception_ptr& error) {
    // Rethrowing is the way to look at the type behind an exception_ptr. The pointer must not be
    // null: rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const AgentServiceError& stop) {
        return stop.kind() == AgentServiceError::Kind::budgetExceeded;
    } catch (...) {
        return false;
    }
}

} // namespace

QString analyticsName(AgentRunOutcome outcome) {
    switch (outcome) {
    case AgentRunOutcome::succeeded:
        return QStringLiteral("succeeded");
    case AgentRunOutcome::stepLimit:
        return QStringLiteral("step_limit");
    case AgentRunOutcome::cancelled:
        return QStringLiteral("cancelled");
    case AgentRunOutcome::failed:
    // The service's reports know no pause for the budget; it stays counted as it always was.
    case AgentRunOutcome::budgetReached:
        return QStringLiteral("failed");
    case AgentRunOutcome::blocked:
        return QStringLiteral("blocked");
    }
    // Reached only by a value outside the enum. The switch has no default label, so a compiler can
    // warn when a new outcome is left out.
    return {};
}

// Members are built in declaration order, so m_session must stay declared before the helpers that
// read it, and m_tools and m_turns before m_subagents, which is handed both. The helpers call back
// through lambdas holding a plain `this`, so they must not outlive the loop.
AgentRunLoop::AgentRunLoop(Parts parts, Session session, QObject* parent)
    : QObject(parent), m_state(parts.state), m_conversation(parts.conversation), m_approvals(parts.approvals),
      m_project(parts.project), m_git(parts.git), m_session(std::move(session)),
      m_tools({.state = m_state,
               .conversation = m_conversation,
               .project = m_project,
               .registry = m_session.registry,
               .subagentsEnabled = m_session.subagentsEnabled,
               .isCurrent = [this](const RunPtr& run) { return isCurrent(run); }}),
      m_contexts(
          {.state = m_state,
           .approvals = m_approvals,
           .git = m_git,
           .isCurrent = [this](const RunPtr& run) { return isCurrent(run); },
           .recordPlan = m_session.recordPlan,
           .runSubagent = [this](SubagentRequest request) { return runSubagent(std::move(request)); }}),
      m_turns({.conversation = m_conversation,
               .open = [service = m_session.service](
                           AgentTurnRequest request) { return service->stream(std::move(request)); },
               .isCurrent = [this](const RunPtr& run) { return isCurrent(run); },
               .account =
                   [this] {
                       // Read each time the account is asked for, so a turn sees the budget,
                       // spending and run id of that moment rather than those at construction.
                       return AgentTurnStream::RunAccount{m_budgetCredits, spentThisRun(), m_runID};
                   }}),
      m_subagents({.conversation = m_conversation,
                   .turns = m_turns,
                   .tools = m_tools,
                   .isCurrent = [this](const RunPtr& run) { return isCurrent(run); },
                   .budgetSpent = [this] { return budgetSpent(); },
                   .runCost = [this] { return m_runCost; },
                   .setRunCost = [this](double cost) { setRunCost(cost); },
                   .publishEdits = [this](RunPtr run) { return publishPendingEdits(std::move(run)); }}),
      m_runID(upperUuid(QUuid::createUuid())) {}

// Cancels the work in flight and drops the run, which makes isCurrent() false for it. No notice is
// written and no finish event is sent; coroutines that resume later find their QPointer empty.
AgentRunLoop::~AgentRunLoop() {
    if (m_run)
        m_run->cancel.cancel();
    m_run.reset();
}

// Run control.

void AgentRunLoop::start(QString prompt, bool first, WorkspaceScope scope, qint64 conversationId,
                         QString model, QString source) {
    // Cleared before the baseline below moves: canContinue() is then already false, so the new
    // baseline cannot change it without a signal.
    setCanContinue(false);
    // A new prompt starts a new run with the whole budget; Continue goes on with the run it resumes.
    m_runCostAtRunStart = m_runCost;
    m_session.setStatus(AgentRunStatus::running);
    setIsRunning(true);
    setCurrentStep(0);
    // m_run has to be set before the coroutine is called, because a QCoro task runs at once up to
    // its first suspension and asks gitRun() for the current run on the way.
    RunPtr run = beginRun(model, source);
    launch(executeRun(run, first, prompt, scope, conversationId, model));
}

// Leaves m_runCostAtRunStart alone, unlike start(), so the resumed run goes on spending the same
// budget. With a budget of 5 and 3 spent before the pause, 2 remain. The step count does start
// again, which gives another full set of steps.
void AgentRunLoop::resume(WorkspaceScope scope, qint64 conversationId, QString model) {
    setCanContinue(false);
    m_session.setStatus(AgentRunStatus::running);
    setIsRunning(true);
    setCurrentStep(0);
    RunPtr run = beginRun(model, QStringLiteral("continue"));
    launch(executeContinue(run, conversationId, model, scope));
}

void AgentRunLoop::stop() {
    // Taken first because the run may finish by itself during the calls below and clear
    // m_isRunning; the stopped status and the notice are still due then.
    const bool wasRunning = m_isRunning;
    // The run goes no further than the calls already under way. A call waiting for an approval is
    // refused at once and records its refusal ("Declined by you") before the run is retired; the
    // run may even reach its own end (cancelled) on the way.
    if (m_run)
        m_run->cancel.cancel();
    m_approvals.denyAll(true);
    // Tested again, since denying the approvals may have let the run reach finishRun(), which has
    // already cleared m_run and sent the finish event.
    if (m_run)
        retireRun(AgentRunOutcome::cancelled);
    // Nothing the refused calls did on their way out may be left waiting.
    m_approvals.denyAll(false);
    if (!wasRunning)
        return;
    setIsRunning(false);
    setCanContinue(true);
    m_session.setStatus(AgentRunStatus::stopped);
    m_conversation.appendNotice(QStringLiteral("Stopped."), false);
}

// Touches the counters and the run id only; ending a live run is the work of stop(). Cost and
// baseline both go to zero, so spentThisRun() starts from 0 - 0.
void AgentRunLoop::reset() {
    setRunCost(0);
    m_runCostAtRunStart = 0;
    setCurrentStep(0);
    m_runID = upperUuid(QUuid::createUuid());
}

std::optional<WorktreeController::Run> AgentRunLoop::gitRun() {
    if (!m_run)
        return std::nullopt;
    QPointer<AgentRunLoop> self(this);
    // Holds the run weakly so that a git operation does not keep a retired run alive and
    // isWindingDown() true. Once the run is gone, lock() gives null and isCurrent() answers false.
    return WorktreeController::Run{m_run->cancel.token(), [self, run = std::weak_ptr<RunState>(m_run)] {
                                       return self && self->isCurrent(run.lock());
                                   }};
}

// Published state.

void AgentRunLoop::setIsRunning(bool value) {
    if (m_isRunning == value)
        return;
    m_isRunning = value;
    Q_EMIT isRunningChanged();
    Q_EMIT activityDidChange();
    Q_EMIT persistenceDidChange();
}

// The stored flag is only half of canContinue(), the other half being budget left. The signal
// follows the combined answer: setting the flag while the budget is used up emits nothing, and the
// signal comes later, when setBudgetCredits() makes room.
void AgentRunLoop::setCanContinue(bool value) {
    if (m_canContinue == value)
        return;
    const bool couldContinue = canContinue();
    m_canContinue = value;
    if (canContinue() != couldContinue)
        Q_EMIT canContinueChanged();
}

void AgentRunLoop::setCurrentStep(int value) {
    if (m_currentStep == value)
        return;
    m_currentStep = value;
    Q_EMIT currentStepChanged();
}

void AgentRunLoop::setRunCost(double value) {
    if (m_runCost == value)
        return;
    // A new cost can use up the budget, or free it again, and so change canContinue() with the
    // flag untouched; hence the comparison before and after.
    const bool couldContinue = canContinue();
    m_runCost = value;
    Q_EMIT runCostChanged();
    if (canContinue() != couldContinue)
        Q_EMIT canContinueChanged();
}

std::optional<QString> AgentRunLoop::setBudgetCredits(std::optional<double> credits) {
    // NaN compares false with everything, so `<= 0` alone would let it through; isfinite() refuses
    // it along with infinity. An empty optional passes and removes the ceiling.
    if (credits && (!std::isfinite(*credits) || *credits <= 0))
        return QStringLiteral("The budget must be a number of credits greater than zero.");
    if (m_budgetCredits != credits) {
        // Raising the ceiling can make a paused run continuable: with 6 spent, going from 5 to 10
        // turns canContinue() from false to true.
        const bool couldContinue = canContinue();
        m_budgetCredits = credits;
        Q_EMIT budgetCreditsChanged();
        if (canContinue() != couldContinue)
            Q_EMIT canContinueChanged();
    }
    return std::nullopt;
}

using namespace runtext;

// Reaching the ceiling exactly counts as spent: with a budget of 5, a run at 4.99 goes on and one
// at 5 does not. The main loop asks between steps, so the turn that crosses the ceiling can end
// above it.
std::optional<AgentServiceError> AgentRunLoop::budgetSpent() const {
    if (!m_budgetCredits || spentThisRun() < *m_budgetCredits)
        return std::nullopt;
    return AgentServiceError::budgetExceeded(
        QStringLiteral(
            "This run has used its budget of %1 credits (%2 spent). Raise the budget to let it go on.")
            .arg(QString::number(*m_budgetCredits, 'g', 6), QString::number(spentThisRun(), 'f', 2)));
}

// Turns the loss of the session into a CancelledError that unwinds the coroutine. executeRun() and
// executeContinue() catch it and call finishRun(), which does nothing for a run that is no longer
// current.
void AgentRunLoop::checkCurrent(const RunPtr& run) const {
    if (!isCurrent(run))
        throw CancelledError();
}

AgentRunLoop::RunPtr AgentRunLoop::beginRun(const QString& model, const QString& source) {
    // A run still in place is cancelled and remembered weakly, so isWindingDown() stays true until
    // its last holder lets go.
    if (m_run) {
        m_run->cancel.cancel();
        m_retiredRun = m_run;
    }
    m_run = std::make_shared<RunState>();
    m_run->generation = ++m_generation;
    startRun(m_run, model, source);
    return m_run;
}

void AgentRunLoop::startRun(const RunPtr&, const QString& model, const QString& source) {
    m_runStartedAt = QDateTime::currentDateTimeUtc();
    // Tool items already in the conversation are the baseline; sendRunFinished() subtracts it to
    // count this run's calls alone.
    m_toolCallBaseline = m_conversation.toolItemCount();
    m_session.analytics->track(QStringLiteral("agent_run_started"),
                               {{QStringLiteral("model"), model},
                                {QStringLiteral("permission_mode"), textValue(m_state.permissionMode())},
                                {QStringLiteral("source"), source},
                                {QStringLiteral("has_budget"), m_budgetCredits.has_value()}});
}

// Reads the live counters, so it must run before another run starts and overwrites them. The step
// count is capped because the step-limit exit happens after the counter has passed the limit: 51
// is reported as 50. Without a start time the duration is 0.
void AgentRunLoop::sendRunFinished(AgentRunOutcome outcome) {
    const qint64 duration = m_runStartedAt ? m_runStartedAt->msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    m_session.analytics->track(QStringLiteral("agent_run_finished"),
                               {{QStringLiteral("outcome"), analyticsName(outcome)},
                                {QStringLiteral("step_count"), std::min(m_currentStep, stepLimit)},
                                {QStringLiteral("tool_call_count"),
                                 std::max(0, m_conversation.toolItemCount() - m_toolCallBaseline)},
                                {QStringLiteral("edit_count"), int(m_git.pendingEdits().size())},
                                {QStringLiteral("duration_ms"), duration}});
    m_runStartedAt.reset();
}

// Ends the current run from outside. m_run is emptied first, so whatever the steps below set off
// already sees the run as not current, while the local pointer keeps its state alive for closing
// the step.
void AgentRunLoop::retireRun(AgentRunOutcome outcome) {
    RunPtr run = std::exchange(m_run, nullptr);
    if (!run)
        return;
    m_retiredRun = run;
    run->cancel.cancel();
    closeOpenStep(run);
    m_conversation.markRunningItemsStopped(notRunStopped);
    m_activeRun.reset();
    sendRunFinished(outcome);
}

// Leaves no tool call unanswered in the transcript. If the model's turn itself was cut off, its
// received calls become the step, with no results yet. Otherwise an open step keeps the results it
// has: with three calls and a result at position 0 only, calls 1 and 2 are answered with
// notRunStopped.
void AgentRunLoop::closeOpenStep(const RunPtr& run) {
    // Each call the stopped turn had received is answered below.
    if (std::vector<ToolCall> calls = m_turns.closeStopped(run); !calls.empty()) {
        run->stepCalls = std::move(calls);
        run->stepResults.clear();
        run->stepOpen = true;
    }
    if (!run->stepOpen)
        return;
    run->stepOpen = false;
    std::vector<std::optional<ToolResult>> results(run->stepCalls.size());
    for (const auto& [position, result] : run->stepResults)
        results[position] = result;
    appendToolResults(results, run->stepCalls);
}

// Ends a run that reached its own outcome. For a run already retired or replaced it does nothing,
// so late callers cannot report a second end.
void AgentRunLoop::finishRun(const RunPtr& run, AgentRunOutcome outcome) {
    if (!isCurrent(run))
        return;
    m_activeRun.reset();
    if (outcome == AgentRunOutcome::stepLimit)
        m_conversation.appendNotice(
            QStringLiteral("Paused after %1 steps so a run that is not converging cannot keep billing. "
                           "Continue to give it another %1 steps, or send a narrower instruction.")
                .arg(stepLimit),
            false);
    // A blocked prompt and a success leave nothing to go on with. After budgetReached the flag is
    // set, yet canContinue() stays false while the cost counted here fills the ceiling.
    const bool continuable = outcome == AgentRunOutcome::stepLimit || outcome == AgentRunOutcome::cancelled ||
                             outcome == AgentRunOutcome::failed || outcome == AgentRunOutcome::budgetReached;
    setCanContinue(continuable);
    m_session.setStatus(outcome == AgentRunOutcome::succeeded ? AgentRunStatus::succeeded
                        : outcome == AgentRunOutcome::failed  ? AgentRunStatus::failed
                                                              : AgentRunStatus::stopped);
    // Cleared before the signals and the queued prompt below, so that a run started from there is
    // not taken for a replacement of this one.
    m_run.reset();
    setIsRunning(false);
    sendRunFinished(outcome);
    // Has to come last: the queued prompt may start the next run, which resets the step count,
    // start time and tool baseline that the finish event has just read.
    if (outcome == AgentRunOutcome::succeeded)
        m_session.runNextQueuedPrompt();
}

void AgentRunLoop::reportRunError(const std::exception_ptr& error) {
    const QString text = describe(error);
    m_state.setLastError(text);
    m_conversation.appendNotice(text, true);
}

// Parameters are taken by value because the coroutine outlives the call in start(); a reference
// could dangle after the first suspension.
QCoro::Task<> AgentRunLoop::executeRun(RunPtr run, bool first, QString prompt, WorkspaceScope scope,
                                       qint64 conversationId, QString model) {
    QPointer<AgentRunLoop> self(this);
    try {
        // Only the prompt that opens the conversation may prepare a worktree. The scope is
        // therefore chosen after this await, and the caller's scope serves when git offers no
        // other.
        if (first)
            co_await m_git.prepareWorktree(prompt, gitRun());
        if (!self)
            co_return;
        checkCurrent(run);
        const WorkspaceScope runScope = m_git.effectiveScope().value_or(scope);
        co_await m_git.recordCheckpoint(prompt, gitRun());
        if (!self)
            co_return;
        checkCurrent(run);
        co_await runAgentLoop(run, conversationId, model, runScope, prompt);
    } catch (const CancelledError&) {
        if (self)
            finishRun(run, AgentRunOutcome::cancelled);
    }
    // Skipped while a run is going, for instance when finishRun() has just started the next queued
    // prompt.
    if (self && !m_isRunning)
        co_await m_git.refreshWorktreeChangedFileCount();
}

// Differs from executeRun() in preparing no worktree, using the scope as given, and passing no
// prompt, so openRun() runs no prompt hooks.
QCoro::Task<> AgentRunLoop::executeContinue(RunPtr run, qint64 conversationId, QString model,
                                            WorkspaceScope scope) {
    QPointer<AgentRunLoop> self(this);
    try {
        co_await m_git.recordCheckpoint(QStringLiteral("Continue: ") + m_state.title(), gitRun());
        if (!self)
            co_return;
        checkCurrent(run);
        co_await runAgentLoop(run, conversationId, model, scope, std::nullopt);
    } catch (const CancelledError&) {
        if (self)
            finishRun(run, AgentRunOutcome::cancelled);
    }
    if (self && !m_isRunning)
        co_await m_git.refreshWorktreeChangedFileCount();
}

// Recomputes the whole list of edits from the checkpoints and replaces the old one. The check
// after the await keeps a list computed for a stopped run out of the session; the caller gets a
// CancelledError instead.
QCoro::Task<> AgentRunLoop::publishPendingEdits(RunPtr run) {
    QPointer<AgentRunLoop> self(this);
    QList<PendingEdit> edits = co_await WorktreeController::consolidatedEdits(m_git.checkpoints());
    if (!self)
        throw CancelledError();
    checkCurrent(run);
    m_git.setPendingEdits(std::move(edits));
}

QCoro::Task<std::optional<AgentRunLoop::RunEnvironment>>
AgentRunLoop::openRun(RunPtr run, qint64 conversationId, QString model, WorkspaceScope scope,
                      std::optional<QString> prompt) {
    QPointer<AgentRunLoop> self(this);
    // Must follow each await here: the loop may be destroyed or the run retired meanwhile. The
    // loop's existence is tested first because checkCurrent() reads its members.
    const auto alive = [&] {
        if (!self)
            throw CancelledError();
        checkCurrent(run);
    };
    const ProjectConfig config = co_await m_project.loadProjectConfig(scope);
    alive();
    HookRunner hooks;
    hooks.hooks = config.runnableHooks(m_project.projectTrusted());
    hooks.projectRoot = scope.root();
    hooks.sessionId = m_session.key;
    hooks.sandbox = m_state.sandbox();
    hooks.extraWritableRoots = m_git.extraWritableRoots();
    hooks.changesSinceTrust = m_project.changesSinceTrust();
    // The project's first sandboxed command then finds its folders walked.
    if (hooks.sandbox.enabled)
        CommandSandbox::prepare(QStringList{scope.root()} + hooks.extraWritableRoots);
    const std::optional<CustomAgent> agent = config.agent(m_project.selectedAgentName());
    m_project.announceUntrustedProjectConfig(config);
    // Prompt hooks come before the MCP servers, so a blocked prompt starts none. A resumed run has
    // no prompt and skips them.
    if (prompt && !hooks.hooks.empty()) {
        const bool allowed = co_await m_tools.runPromptHooks(run, hooks, *prompt);
        alive();
        if (!allowed)
            co_return std::nullopt;
    }
    co_await m_project.startMCPServers(config, scope.root());
    alive();
    // Set last, once configuration, hooks and servers are ready; until then runSubagent() refuses
    // to start.
    m_activeRun = RunEnvironment{conversationId, model, scope, config, hooks, agent};
    co_return RunEnvironment(*m_activeRun); // a copy: QCoro moves a returned lvalue out
}

QCoro::Task<> AgentRunLoop::runAgentLoop(RunPtr run, qint64 conversationId, QString model,
                                         WorkspaceScope scope, std::optional<QString> prompt) {
    QPointer<AgentRunLoop> self(this);
    const auto alive = [&] {
        if (!self)
            throw CancelledError();
        checkCurrent(run);
    };
    const std::optional<RunEnvironment> environment =
        co_await openRun(run, conversationId, model, scope, prompt);
    alive();
    if (!environment) {
        finishRun(run, AgentRunOutcome::blocked);
        co_return;
    }
    const ProjectConfig& config = environment->config;
    const HookRunner& hooks = environment->hooks;
    const std::optional<CustomAgent>& agent = environment->agent;
    ToolRegistry tools = co_await m_tools.prepareToolRegistry(config, agent, true, scope);
    alive();
    const QString systemPrompt = runSystemPrompt(scope, config, tools, agent, false);
    const ToolContext context = m_contexts.make(run, scope, config, std::nullopt);
    // A total sent by the service replaces the cost; without one the turn's cost is added, so 0.30
    // and a turn of 0.05 make 0.35. Going through setRunCost() also updates canContinue().
    const AgentTurnStream::UsageCallback onUsage = [this](const AgentUsage& usage) {
        setRunCost(usage.runCost ? *usage.runCost : m_runCost + usage.turnCost);
    };
    int continuations = 0;

    AgentRunOutcome outcome = AgentRunOutcome::succeeded;
    for (;;) {
        // Covers a run cancelled but not yet retired, as inside stop(): it is still current, so it
        // can end here as cancelled without starting another turn.
        if (run->cancel.isCancelled()) {
            outcome = AgentRunOutcome::cancelled;
            break;
        }
        if (auto spent = budgetSpent()) {
            // The ceiling the user set did its job: a pause, not a failure.
            m_conversation.appendNotice(spent->message(), false);
            outcome = AgentRunOutcome::budgetReached;
            break;
        }
        // Counted after the budget check, so a pause for the budget does not count a step never
        // taken. Steps 1 to 50 send a request; the 51st ends the run before any is sent.
        setCurrentStep(m_currentStep + 1);
        if (m_currentStep > stepLimit) {
            outcome = AgentRunOutcome::stepLimit;
            break;
        }
        // With an MCP manager present the registry is built anew before each request, so that the
        // request and the calls it leads to use the same, latest set of tools.
        if (m_project.mcpManager()) {
            tools = co_await m_tools.prepareToolRegistry(config, agent, true, scope);
            alive();
        }
        AgentTurnRequest request =
            m_turns.request(conversationId, model, m_conversation.transcript(), tools, systemPrompt);
        // Messages not yet stored travel with the request. They are marked stored only after a
        // complete reply, so those of a failed turn stay unpersisted and go out again with the
        // next request.
        if (!m_conversation.unpersisted().empty())
            request.persistMessages = m_conversation.unpersisted();
        std::optional<AgentTurnStream::Reply> answer;
        std::exception_ptr failure;
        try {
            auto received = co_await m_turns.streamReply(run, std::move(request), onUsage);
            answer.emplace(std::move(received));
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            // Kept instead of being reported here, so that alive() comes first: an error from a
            // run already stopped must not reach the transcript.
            failure = std::current_exception();
        }
        alive();
        if (failure) {
            if (isBudgetStop(failure)) {
                m_conversation.appendNotice(describe(failure), false);
                outcome = AgentRunOutcome::budgetReached;
                break;
            }
            reportRunError(failure);
            outcome = AgentRunOutcome::failed;
            break;
        }
        // The reply and its cost are saved as soon as it is complete, not token by token.
        Q_EMIT persistenceDidChange();
        const auto& reply = *answer;
        m_conversation.markStored(m_conversation.unpersisted().size());
        // A reply without tool calls ends the run unless a stop hook returns more text. That text
        // is added as a user message and the loop goes round again, under the same budget and step
        // checks.
        if (reply.second.empty()) {
            const std::optional<QString> more = co_await m_tools.runStopHooks(run, hooks, continuations);
            alive();
            if (!more) {
                outcome = AgentRunOutcome::succeeded;
                break;
            }
            ++continuations;
            m_conversation.appendMessage(AgentMessage::user(*more));
            continue;
        }
        // Recorded before any tool runs, so that a stop in the middle lets closeOpenStep() answer
        // exactly these calls.
        run->stepCalls = reply.second;
        run->stepResults.clear();
        run->stepOpen = true;
        const auto results = co_await m_tools.executeToolCalls(run, reply.second, tools, hooks, context);
        // Done before alive(), which throws for a stopped run and would leave the approval step
        // open.
        if (self)
            m_approvals.endStep();
        alive();
        // Closed before the results are appended; otherwise a stop from here on would answer the
        // same calls a second time.
        run->stepOpen = false;
        appendToolResults(results, reply.second);
        co_await publishPendingEdits(run);
        alive();
        // Each finished step is saved, so a crash later in the run loses none of it.
        Q_EMIT persistenceDidChange();
    }
    finishRun(run, outcome);
}

void AgentRunLoop::appendToolResults(const std::vector<std::optional<ToolResult>>& results,
                                     const std::vector<ToolCall>& calls) {
    // In the order of the calls: results are matched to calls by position, never by id, since ids
    // may be empty or repeated.
    std::vector<ToolResult> answers;
    // Gives one answer per call even when results is shorter or has gaps: for three calls and
    // results holding a value and an empty slot, the first call gets its value and the other two
    // get notRunStopped.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (i < results.size() && results[i])
            answers.push_back(*results[i]);
        else
            answers.push_back(ToolResult{calls[i].id, calls[i].name, notRunStopped, true});
    }
    for (const ToolResult& result : answers) {
        m_conversation.appendMessage(
            AgentMessage{QStringLiteral("tool"), result.content, std::nullopt, result});
    }
}

// Both the run and its opened environment must exist. The local copy of the run pointer keeps its
// state alive across the await, even if the run is retired meanwhile.
QCoro::Task<ToolOutput> AgentRunLoop::runSubagent(SubagentRequest request) {
    RunPtr run = m_run;
    if (!m_activeRun || !run)
        throw ToolError::failed(QStringLiteral("No agent run is in progress."));
    const RunEnvironment& environment = *m_activeRun;
    // Built before request is moved into the call below, since it reads the description from it.
    // The main run passes no description here.
    ToolContext context = m_contexts.make(run, environment.scope, environment.config, request.description);
    co_return co_await m_subagents.run(run, environment, std::move(request), std::move(context));
}

} // namespace quorlai
