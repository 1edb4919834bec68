/*
 * Drives an agent run from its start to its outcome. beginRun installs a fresh run state,
 * executeRun or executeContinue readies the workspace, and runAgentLoop then alternates a streamed
 * model turn with the tool calls it asked for until the model asks for none, a limit is reached or
 * the run is cancelled. A Stop or a new run can come at a suspension, so code that resumes checks
 * that the session lives and its run is still current before it writes. A run ends through
 * finishRun, or through retireRun, which also closes the half-done step so that its calls are
 * answered.
 */
#include "agent/session/AgentSession.h"

#include "agent/mcp/MCPManager.h"
#include "agent/process/HookInput.h"
#include "agent/process/TextTruncation.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/session/AgentSystemPrompt.h"
#include "agent/session/WithTimeBudget.h"
#include "agent/tools/TaskTool.h"
#include "agent/tools/UseSkillTool.h"
#include "api/Decoding.h"
#include "base/Background.h"
#include "base/Launch.h"
#include "base/Text.h"

#include <QDir>
#include <QPointer>

namespace quorlai {

namespace runtext {

const QString notRunStopped = QStringLiteral("Not run: the run was stopped before this call.");

// Exit code 2 is the one code that blocks; a hook that timed out never does, whatever code it
// left.
bool blocks(const HookOutcome& outcome) {
    return outcome.exitCode == 2 && !outcome.timedOut;
}

QString quoted(const QString& name) {
    return QStringLiteral("\"") + name + QStringLiteral("\"");
}

// Rethrowing is the way to learn the type behind the pointer, which must not be null. Types
// outside both handlers fall through to the fixed text.
QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("The run failed.");
}

} // namespace runtext

using namespace runtext;

// What a run hands its tools so that they reach the session. Each holds the session weakly and its
// run weakly: once the run is retired (Stop, reset), the bridges answer as for a stopped run.
class RunBridge {
public:
    RunBridge(AgentSession* session, const std::shared_ptr<AgentSession::RunState>& run)
        : m_session(session), m_run(run) {}

protected:
    // Looked up at each use and not kept, because a tool may still be working after its run was
    // replaced or its session destroyed.
    AgentSession* current() const {
        AgentSession* session = m_session.data();
        if (!session)
            return nullptr;
        auto run = m_run.lock();
        return session->isCurrent(run) ? session : nullptr;
    }
    QPointer<AgentSession> m_session;
    std::weak_ptr<AgentSession::RunState> m_run;
};

class ApprovalBridge : public ApprovalRequesting, private RunBridge {
public:
    ApprovalBridge(AgentSession* session, const std::shared_ptr<AgentSession::RunState>& run, std::optional<QString> label)
        : RunBridge(session, run), m_label(std::move(label)) {}
    // A stale run gets a denial, so a tool that asks late cannot go ahead and no question appears
    // for a run that has ended.
    QCoro::Task<ApprovalDecision> requestApproval(ApprovalRequest request) override {
        AgentSession* session = current();
        if (!session)
            co_return ApprovalDecision::deny;
        // With the label Docs the detail begins: Subagent “Docs” asks, then a blank line and the
        // original text. The main run has no label and its detail stays as it is.
        if (m_label)
            request.detail = QStringLiteral("Subagent \u201C") + *m_label + QStringLiteral("\u201D asks:\n\n") + request.detail;
        co_return co_await session->requestApproval(std::move(request));
    }

private:
    std::optional<QString> m_label;
};

class PlanBridge : public PlanRecording, private RunBridge {
public:
    using RunBridge::RunBridge;
    QCoro::Task<void> recordPlan(std::vector<AgentTask> tasks) override {
        // A plan from a stale run is dropped without an error. Nothing is awaited here, so the
        // session cannot vanish between the check and the call.
        if (AgentSession* session = current())
            session->recordPlan(std::move(tasks));
        co_return;
    }
};

class SubagentBridge : public SubagentRunning, private RunBridge {
public:
    using RunBridge::RunBridge;
    QCoro::Task<ToolOutput> runSubagent(SubagentRequest request) override {
        AgentSession* session = current();
        // Thrown rather than returned as output, so the caller unwinds the way it does for any
        // other cancellation.
        if (!session)
            throw CancelledError();
        co_return co_await session->runSubagent(std::move(request));
    }
};

// The run's view of the session's holder of pending edits. A write that finishes as the run is
// stopped is on disk all the same, so its edit is kept for review; a reset gives the session a new
// holder, and an edit of the run before it goes with the old one.
class RunCheckpoints : public CheckpointStore, private RunBridge {
public:
    RunCheckpoints(AgentSession* session, const std::shared_ptr<AgentSession::RunState>& run,
                   std::shared_ptr<SessionCheckpointStore> store)
        : RunBridge(session, run), m_store(std::move(store)) {}
    QCoro::Task<void> appendEdit(PendingEdit edit) override {
        // Goes through the holder kept here, which works even if the session is gone. The session
        // is looked up only after this wait, and directly, since current() would be null in
        // exactly the case that needs the late publishing.
        co_await m_store->appendEdit(std::move(edit));
        // A running run publishes its edits after each step.
        if (AgentSession* session = m_session.data(); session && !current())
            launch(session->m_git.publishLateEdits(m_store));
    }

private:
    std::shared_ptr<SessionCheckpointStore> m_store;
};

// Carries the whole transcript every time. The messages still to be stored are not set here;
// runAgentLoop adds them.
AgentTurnRequest AgentSession::turnRequest(qint64 conversationId, const QString& model,
                                           const std::vector<AgentMessage>& messages, const ToolRegistry& tools,
                                           const QString& systemPrompt) const {
    AgentTurnRequest request;
    request.conversationId = conversationId;
    request.model = model;
    request.messages = messages;
    request.tools = tools.schemas();
    request.toolChoice = QStringLiteral("auto");
    request.systemPrompt = systemPrompt;
    request.budgetCredits = m_budgetCredits;
    request.spentThisRun = spentThisRun();
    request.runId = m_runID;
    return request;
}

// With a budget of 5, a spend of 4.99 lets the run go on and 5.00 stops it. The loop asks before a
// turn, so the last turn may carry the spend past the budget.
std::optional<AgentServiceError> AgentSession::budgetSpent() const {
    if (!m_budgetCredits || spentThisRun() < *m_budgetCredits)
        return std::nullopt;
    return AgentServiceError::budgetExceeded(
        QStringLiteral("This run has used its budget of %1 credits (%2 spent). Raise the budget to let it go on.")
            .arg(QString::number(*m_budgetCredits, 'g', 6), QString::number(spentThisRun(), 'f', 2)));
}

// Reads the session's members, so a coroutine that has been suspended must test its QPointer
// first.
void AgentSession::checkCurrent(const RunPtr& run) const {
    if (!isCurrent(run))
        throw CancelledError();
}

std::optional<WorktreeController::Run> AgentSession::gitRun() {
    if (!m_run)
        return std::nullopt;
    // Session and run are both held weakly: the git work can ask whether it is still wanted
    // without keeping either alive.
    QPointer<AgentSession> self(this);
    return WorktreeController::Run{m_run->cancel.token(), [self, run = std::weak_ptr<RunState>(m_run)] {
                                       return self && self->isCurrent(run.lock());
                                   }};
}

AgentSession::RunPtr AgentSession::beginRun(const QString& model, const QString& source) {
    // Reached when a run is still in place. It is cancelled before the new one takes over, and its
    // coroutines then fail checkCurrent when they resume.
    if (m_run) {
        m_run->cancel.cancel();
        m_retiredRun = m_run;
    }
    m_run = std::make_shared<RunState>();
    m_run->generation = ++m_generation;
    startRun(m_run, model, source);
    return m_run;
}

void AgentSession::startRun(const RunPtr&, const QString& model, const QString& source) {
    m_runStartedAt = QDateTime::currentDateTimeUtc();
    // The timeline spans several runs, so the count at the start is kept and sendRunFinished
    // reports the difference: 12 items now and 15 at the end make 3 calls.
    m_toolCallBaseline = toolItemCount();
    m_analytics->track(QStringLiteral("agent_run_started"),
                       {{QStringLiteral("model"), model},
                        {QStringLiteral("permission_mode"), textValue(m_permissionMode)},
                        {QStringLiteral("source"), source},
                        {QStringLiteral("has_budget"), m_budgetCredits.has_value()}});
}

void AgentSession::sendRunFinished(AgentRunOutcome outcome) {
    // Without a recorded start the duration is 0.
    const qint64 duration = m_runStartedAt ? m_runStartedAt->msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    // The step count is capped because the loop raises m_currentStep before it tests the limit,
    // which leaves it at stepLimit + 1 on that exit. The tool count is held at 0 or more in case
    // the timeline has become shorter than the baseline.
    m_analytics->track(
        QStringLiteral("agent_run_finished"),
        {{QStringLiteral("outcome"), analyticsName(outcome)},
         {QStringLiteral("step_count"), std::min(m_currentStep, stepLimit)},
         {QStringLiteral("tool_call_count"), std::max(0, toolItemCount() - m_toolCallBaseline)},
         {QStringLiteral("edit_count"), int(pendingEdits().size())},
         {QStringLiteral("duration_ms"), duration}});
    m_runStartedAt.reset();
}

// Ends the run from outside its own coroutines. Unlike finishRun it leaves the status and the
// running flag alone.
void AgentSession::retireRun(AgentRunOutcome outcome) {
    // Taken out first, so a second call returns at once and whatever the cancellation wakes
    // already finds the run stale.
    RunPtr run = std::exchange(m_run, nullptr);
    if (!run)
        return;
    m_retiredRun = run;
    run->cancel.cancel();
    // Comes before the finished event, and needs the local pointer because m_run is already null.
    closeOpenStep(run);
    markRunningItemsStopped();
    m_activeRun.reset();
    sendRunFinished(outcome);
}

// A run can be stopped while the model is replying or while tools are working. The first case is
// turned into the second by making the received calls the open step, and the code at the end then
// answers both alike.
void AgentSession::closeOpenStep(const RunPtr& run) {
    if (std::exchange(run->turnOpen, false)) {
        // The stopped request reached the service with these messages; sending them again would
        // store them twice.
        const std::size_t sent = std::min(run->sentUnpersisted, m_unpersisted.size());
        // Only the messages that went out are dropped: with 2 sent and 3 waiting, the third stays
        // for the next request. The minimum keeps the range valid if the list has shrunk.
        m_unpersisted.erase(m_unpersisted.begin(), m_unpersisted.begin() + qsizetype(sent));
        if (const auto id = std::exchange(run->streamingItemId, std::nullopt))
            upsertTimelineItem(*id, AgentTimelineItem{AgentTimelineItem::AssistantText{*id, run->streamingText, false}});
        // The reply as far as it came, with the calls received so far; each call is answered below.
        std::vector<ToolCall> calls = std::exchange(run->turnCalls, {});
        // A turn stopped before any text or call arrived leaves no assistant message behind.
        if (!run->streamingText.isEmpty() || !calls.empty())
            m_transcript.push_back(AgentMessage{QStringLiteral("assistant"), run->streamingText,
                                                calls.empty() ? std::nullopt : std::optional(calls), std::nullopt});
        run->streamingText.clear();
        if (!calls.empty()) {
            // None of these calls has been started, so all of them go on without a result.
            run->stepCalls = std::move(calls);
            run->stepResults.clear();
            run->stepOpen = true;
        }
    }
    if (!run->stepOpen)
        return;
    // Cleared before the answers are appended, so the same calls cannot be answered twice.
    run->stepOpen = false;
    std::vector<std::optional<ToolResult>> results(run->stepCalls.size());
    // Positions index stepCalls and must lie below its size. With three calls and a result for
    // position 1 alone, slots 0 and 2 stay empty and are passed on as calls that never finished.
    for (const auto& [position, result] : run->stepResults)
        results[position] = result;
    appendToolResults(results, run->stepCalls);
}

void AgentSession::markRunningItemsStopped() {
    bool changed = false;
    // Items that have finished keep their state. A subagent's card is closed together with the
    // calls still running inside it, and the change is signalled once after the pass.
    for (auto& item : m_timeline) {
        if (auto* tool = item.as<ToolInvocation>(); tool && tool->status == ToolInvocation::Status::running) {
            tool->status = ToolInvocation::Status::failed;
            tool->summary = QStringLiteral("Stopped");
            tool->output = notRunStopped;
            changed = true;
        } else if (auto* card = item.as<SubagentRun>(); card && card->status == ToolInvocation::Status::running) {
            card->status = ToolInvocation::Status::failed;
            card->result = QStringLiteral("Stopped.");
            for (auto& entry : card->entries) {
                if (auto* call = std::get_if<ToolInvocation>(&entry); call && call->status == ToolInvocation::Status::running) {
                    call->status = ToolInvocation::Status::failed;
                    call->summary = QStringLiteral("Stopped");
                }
            }
            changed = true;
        }
    }
    if (changed)
        Q_EMIT timelineChanged();
}

void AgentSession::finishRun(const RunPtr& run, AgentRunOutcome outcome) {
    // A cancelled coroutine often gets here after retireRun has closed its run, and must then
    // neither report it again nor disturb the run that followed.
    if (!isCurrent(run))
        return;
    m_activeRun.reset();
    if (outcome == AgentRunOutcome::stepLimit)
        appendNotice(QStringLiteral("Paused after %1 steps so a run that is not converging cannot keep billing. "
                                    "Continue to give it another %1 steps, or send a narrower instruction.")
                         .arg(stepLimit),
                     false);
    // A finished run has nothing to continue, and neither has one whose prompt a hook blocked.
    const bool continuable = outcome == AgentRunOutcome::stepLimit || outcome == AgentRunOutcome::cancelled ||
                             outcome == AgentRunOutcome::failed;
    setCanContinue(continuable);
    // Cancelled, blocked and step-limit runs all show as stopped.
    setStatus(outcome == AgentRunOutcome::succeeded ? AgentRunStatus::succeeded
              : outcome == AgentRunOutcome::failed  ? AgentRunStatus::failed
                                                    : AgentRunStatus::stopped);
    // The run is let go before the running flag falls, so whoever reacts to the flag finds no
    // current run.
    m_run.reset();
    setIsRunning(false);
    // Must precede the next queued prompt: starting a run overwrites the start time and the tool
    // baseline that this event reads.
    sendRunFinished(outcome);
    // After any other outcome the queue waits, so later prompts do not build on work that failed
    // or was interrupted.
    if (outcome == AgentRunOutcome::succeeded)
        runNextQueuedPrompt();
}

void AgentSession::reportRunError(const std::exception_ptr& error) {
    setLastError(describe(error));
    appendNotice(m_lastError.value_or(QStringLiteral("The run failed.")), true);
}

// The arguments are taken by value because the coroutine outlives the call that started it;
// references could dangle after the first suspension.
QCoro::Task<> AgentSession::executeRun(RunPtr run, bool first, QString prompt, WorkspaceScope scope,
                                       qint64 conversationId, QString model) {
    QPointer<AgentSession> self(this);
    try {
        // Only the first prompt prepares a worktree.
        if (first)
            co_await prepareWorktree(prompt);
        if (!self)
            co_return;
        checkCurrent(run);
        // Read after the worktree step, which may have changed where the session works; the scope
        // passed in serves as the fallback.
        const WorkspaceScope runScope = effectiveScope().value_or(scope);
        // Taken before the loop, so the checkpoint precedes any change the run's tools make.
        co_await recordCheckpoint(prompt);
        if (!self)
            co_return;
        checkCurrent(run);
        co_await runAgentLoop(run, conversationId, model, runScope, prompt);
    } catch (const CancelledError&) {
        if (self)
            finishRun(run, AgentRunOutcome::cancelled);
    }
    // Skipped while a run is active, which may be a newer one that replaced this run during a
    // wait.
    if (self && !m_isRunning)
        co_await refreshWorktreeChangedFileCount();
}

// Resumes from the existing transcript. No prompt is passed on, so runAgentLoop skips the prompt
// hooks.
QCoro::Task<> AgentSession::executeContinue(RunPtr run, qint64 conversationId, QString model, WorkspaceScope scope) {
    QPointer<AgentSession> self(this);
    try {
        co_await recordCheckpoint(QStringLiteral("Continue: ") + m_title);
        if (!self)
            co_return;
        checkCurrent(run);
        co_await runAgentLoop(run, conversationId, model, scope, std::nullopt);
    } catch (const CancelledError&) {
        if (self)
            finishRun(run, AgentRunOutcome::cancelled);
    }
    if (self && !m_isRunning)
        co_await refreshWorktreeChangedFileCount();
}

ToolContext AgentSession::makeToolContext(const RunPtr& run, const WorkspaceScope& scope, const ProjectConfig& config,
                                          bool subagent, const QString& label) {
    ToolContext context{scope, nullptr, nullptr, nullptr, {}, nullptr, {}, {}, {}};
    context.approvals = std::make_shared<ApprovalBridge>(this, run, subagent ? std::optional(label) : std::nullopt);
    // The holder is fixed when the context is made, so a later reset of the session does not
    // redirect this run's edits.
    context.checkpoints = std::make_shared<RunCheckpoints>(this, run, checkpoints());
    // A subagent may call the plan tool, but its plan does not replace the one of the main run. It
    // also gets no runner below, so subagents cannot start further ones.
    if (subagent)
        context.plan = std::make_shared<DiscardedPlan>();
    else
        context.plan = std::make_shared<PlanBridge>(this, run);
    // As resolved when the configuration loaded: resolving again would follow a link a command put
    // there since. A project's skills lie in the project already; a link there adds nothing.
    for (const ProjectSkill& skill : config.skills) {
        if (skill.origin == ProjectConfigOrigin::user && !skill.folder.isEmpty())
            context.readableRoots << skill.folder;
    }
    if (!subagent)
        context.subagents = std::make_shared<SubagentBridge>(this, run);
    context.sandbox = CommandSandboxSettings{m_sandboxCommands, m_sandboxAllowNetwork};
    context.extraWritableRoots = extraWritableRoots();
    // The token lets a tool that is already working notice the Stop.
    context.cancellation = run->cancel.token();
    return context;
}

QCoro::Task<> AgentSession::publishPendingEdits(RunPtr run) {
    QPointer<AgentSession> self(this);
    // The merge suspends, so its result is dropped if the run was replaced meanwhile.
    QList<PendingEdit> edits = co_await WorktreeController::consolidatedEdits(checkpoints());
    if (!self)
        throw CancelledError();
    checkCurrent(run);
    m_git.setPendingEdits(std::move(edits));
}

// The setup order matters: configuration first, then the prompt hooks, then MCP servers and tools.
// A blocked prompt thus ends before a server is started or a model turn is paid for.
QCoro::Task<> AgentSession::runAgentLoop(RunPtr run, qint64 conversationId, QString model, WorkspaceScope scope,
                                         std::optional<QString> prompt) {
    QPointer<AgentSession> self(this);
    // Meant to follow each wait. The session is tested first because checkCurrent would otherwise
    // read a destroyed object.
    const auto alive = [&] {
        if (!self)
            throw CancelledError();
        checkCurrent(run);
    };
    // Loaded once, so edits to the configuration during the run do not affect it.
    const ProjectConfig config = co_await loadProjectConfig(scope);
    alive();
    HookRunner hooks;
    hooks.hooks = config.runnableHooks(projectTrusted());
    hooks.projectRoot = scope.root();
    hooks.sessionId = m_id.toString(QUuid::WithoutBraces).toUpper();
    hooks.sandbox = CommandSandboxSettings{m_sandboxCommands, m_sandboxAllowNetwork};
    hooks.extraWritableRoots = extraWritableRoots();
    const std::optional<CustomAgent> agent = config.agent(selectedAgentName());
    announceUntrustedProjectConfig(config);
    if (prompt && !hooks.hooks.empty()) {
        const bool allowed = co_await runPromptHooks(run, hooks, *prompt);
        alive();
        if (!allowed) {
            finishRun(run, AgentRunOutcome::blocked);
            co_return;
        }
    }
    co_await startMCPServers(config, scope.root());
    alive();
    // Set once the hooks have let the prompt pass; finishRun and retireRun clear it again.
    m_activeRun = RunEnvironment{conversationId, model, scope, config, hooks, agent};
    ToolRegistry tools = co_await prepareToolRegistry(config, agent, true, scope);
    alive();
    AgentPromptProject project;
    project.instructions = config.instructions.includedFiles();
    // Skills are listed only if the tool that loads them is there; otherwise the model would be
    // told of something it cannot use.
    if (tools.tool(QStringLiteral("use_skill")))
        project.skills = config.skills;
    project.agent = agent;
    // Built once and kept for the whole run, even when the tool registry is rebuilt between steps.
    const QString systemPrompt =
        assembleSystemPrompt(QDir(scope.root()).dirName(), bool(tools.tool(QStringLiteral("run_command"))),
                             bool(tools.tool(QStringLiteral("update_plan"))), project);
    const ToolContext context = makeToolContext(run, scope, config, false, {});
    int continuations = 0;

    AgentRunOutcome outcome = AgentRunOutcome::succeeded;
    for (;;) {
        if (run->cancel.isCancelled()) {
            outcome = AgentRunOutcome::cancelled;
            break;
        }
        // Tested before the step is counted, so a spent budget does not use up a step.
        if (auto spent = budgetSpent()) {
            reportRunError(std::make_exception_ptr(*spent));
            outcome = AgentRunOutcome::failed;
            break;
        }
        // Counted first and compared after: steps 1 to stepLimit run, and the next one ends the
        // loop before a request is sent.
        setCurrentStep(m_currentStep + 1);
        if (m_currentStep > stepLimit) {
            outcome = AgentRunOutcome::stepLimit;
            break;
        }
        // Rebuilt for each step, so that changes in what the servers offer reach the next request.
        if (mcpManager()) {
            tools = co_await prepareToolRegistry(config, agent, true, scope);
            alive();
        }
        AgentTurnRequest request = turnRequest(conversationId, model, m_transcript, tools, systemPrompt);
        if (!m_unpersisted.empty())
            request.persistMessages = m_unpersisted;
        std::optional<std::pair<QString, std::vector<ToolCall>>> answer;
        std::exception_ptr failure;
        try {
            auto received = co_await streamAssistantReply(run, std::move(request));
            answer.emplace(std::move(received));
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            // Kept until the run has been checked, so an error from a replaced run is not shown in
            // the session.
            failure = std::current_exception();
        }
        alive();
        if (failure) {
            reportRunError(failure);
            outcome = AgentRunOutcome::failed;
            break;
        }
        const auto& reply = *answer;
        // The service has answered, so these messages count as stored. The failure branch leaves
        // before this line and keeps them for the next request.
        m_unpersisted.clear();
        // A reply without calls means the model wants to end. A stop hook can object with a text,
        // which becomes the next user message; the continuation count tells the hooks how often
        // that has happened.
        if (reply.second.empty()) {
            const std::optional<QString> more = co_await runStopHooks(run, hooks, continuations);
            alive();
            if (!more) {
                outcome = AgentRunOutcome::succeeded;
                break;
            }
            ++continuations;
            const AgentMessage message = AgentMessage::user(*more);
            // Goes into both lists: the transcript is what the model reads, the unpersisted list
            // is what the next request asks the service to store.
            m_transcript.push_back(message);
            m_unpersisted.push_back(message);
            continue;
        }
        // Recorded before the first call starts, so a Stop in the middle finds every call of the
        // reply and the results so far.
        run->stepCalls = reply.second;
        run->stepResults.clear();
        run->stepOpen = true;
        const auto results = co_await executeToolCalls(run, reply.second, tools, hooks, context);
        alive();
        // Closed before the results are appended; from here on a Stop must not answer these calls
        // again.
        run->stepOpen = false;
        appendToolResults(results, reply.second);
        co_await publishPendingEdits(run);
        alive();
        // Each finished step is saved, so a crash later in the run loses none of it.
        Q_EMIT persistenceDidChange();
    }
    finishRun(run, outcome);
}

// Reads one reply from the stream. onText receives the whole text so far, not the new piece, and
// received, if given, is refreshed with every change to the calls.
QCoro::Task<std::pair<QString, std::vector<ToolCall>>> AgentSession::runModelTurn(RunPtr run, AgentTurnRequest request,
                                                                                   TextCallback onText,
                                                                                   UsageCallback onUsage,
                                                                                   std::vector<ToolCall>* received) {
    QPointer<AgentSession> self(this);
    QString text;
    struct Pending {
        QString id;
        QString name;
        QString arguments;
    };
    // Keyed by index, so the calls come out in the model's order even if their pieces arrive
    // interleaved.
    std::map<qint64, Pending> accumulator;
    std::vector<ToolCall> finalCalls;
    // The last non-empty list of complete calls decides; without one, the named pieces in index order.
    const auto currentCalls = [&] {
        // An empty complete list does not win: the calls put together from pieces are used
        // instead.
        if (!finalCalls.empty())
            return finalCalls;
        std::vector<ToolCall> calls;
        for (const auto& [index, pending] : accumulator) {
            if (!pending.name.isEmpty())
                calls.push_back(ToolCall{pending.id, pending.name, pending.arguments});
        }
        return calls;
    };
    AgentEventStream stream = m_service->stream(std::move(request));
    for (;;) {
        // The token ends the wait on a Stop, even when no event arrives.
        std::optional<AgentStreamEvent> event = co_await stream.next(run->cancel.token());
        if (!self)
            throw CancelledError();
        if (!event)
            break;
        checkCurrent(run);
        if (const auto* delta = std::get_if<AgentStreamEvent::Text>(&event->value)) {
            if (delta->delta.isEmpty())
                continue;
            text += delta->delta;
            onText(text);
        } else if (const auto* piece = std::get_if<AgentStreamEvent::ToolCallDelta>(&event->value)) {
            auto it = accumulator.find(piece->index);
            if (it == accumulator.end())
                it = accumulator.emplace(piece->index, Pending{piece->id.value_or(QString()), piece->name.value_or(QString()), {}}).first;
            // A later piece with an empty id or name leaves the known one in place.
            if (piece->id && !piece->id->isEmpty())
                it->second.id = *piece->id;
            if (piece->name && !piece->name->isEmpty())
                it->second.name = *piece->name;
            // Arguments arrive in fragments and are joined: {"a": followed by 1} gives {"a":1}.
            if (piece->argumentsDelta)
                it->second.arguments += *piece->argumentsDelta;
            if (received)
                *received = currentCalls();
        } else if (const auto* calls = std::get_if<AgentStreamEvent::ToolCalls>(&event->value)) {
            finalCalls = calls->calls;
            if (received)
                *received = currentCalls();
        } else if (const auto* usage = std::get_if<AgentUsage>(&event->value)) {
            onUsage(*usage);
        } else if (const auto* failure = std::get_if<AgentStreamEvent::Failure>(&event->value)) {
            // Leaves without returning the partial text; streamAssistantReply still has it in the
            // run state.
            throw AgentServiceError::transport(failure->message);
        }
    }
    co_return std::pair<QString, std::vector<ToolCall>>(text, currentCalls());
}

QCoro::Task<std::pair<QString, std::vector<ToolCall>>> AgentSession::streamAssistantReply(RunPtr run,
                                                                                           AgentTurnRequest request) {
    QPointer<AgentSession> self(this);
    const QString itemId = newIdentifier("assistant-");
    bool created = false;
    // Holds created by reference, which is valid because this coroutine waits for the turn and its
    // frame outlives the callback. The row is appended with the first text, so a reply of calls
    // alone makes none.
    TextCallback onText = [this, run, itemId, &created](const QString& text) {
        run->streamingItemId = itemId;
        run->streamingText = text;
        const AgentTimelineItem item{AgentTimelineItem::AssistantText{itemId, text, true}};
        if (!created) {
            created = true;
            appendTimelineItem(item);
        } else {
            upsertTimelineItem(itemId, item);
        }
    };
    UsageCallback onUsage = [this](const AgentUsage& usage) {
        // A run total replaces the cost, a turn cost is added. From 1.5, a turn cost of 0.5 gives
        // 2.0, while a run total of 1.8 gives 1.8.
        setRunCost(usage.runCost ? *usage.runCost : m_runCost + usage.turnCost);
    };
    // Set before the turn starts, so that a Stop at any later point can close it. The message
    // count has to be read before the request is moved away.
    run->turnOpen = true;
    run->sentUnpersisted = request.persistMessages ? request.persistMessages->size() : 0;
    run->turnCalls.clear();
    auto turn = runModelTurn(run, std::move(request), std::move(onText), std::move(onUsage), &run->turnCalls);
    std::pair<QString, std::vector<ToolCall>> reply;
    try {
        reply = co_await std::move(turn);
    } catch (...) {
        // A failed turn keeps its unstored messages for the next request.
        run->turnOpen = false;
        // Its reply ends where it broke off (a Stop has closed the row already).
        if (self && created && isCurrent(run))
            upsertTimelineItem(itemId, AgentTimelineItem{AgentTimelineItem::AssistantText{
                                           itemId, run->streamingText, false}});
        // Cleared after the row was updated, which still needs the text.
        run->streamingItemId.reset();
        run->streamingText.clear();
        throw;
    }
    // The stream can also end because of a Stop. closeOpenStep has then recorded the partial reply
    // already, and going on would add it to the transcript a second time.
    checkCurrent(run);
    run->turnOpen = false;
    run->turnCalls.clear();
    run->streamingItemId.reset();
    run->streamingText.clear();
    if (created)
        upsertTimelineItem(itemId, AgentTimelineItem{AgentTimelineItem::AssistantText{itemId, reply.first, false}});
    // Appended before the tools run, so the results follow the message that asked for them.
    m_transcript.push_back(AgentMessage{QStringLiteral("assistant"), reply.first,
                                        reply.second.empty() ? std::nullopt : std::optional(reply.second), std::nullopt});
    // The reply and its cost are saved as soon as it is complete, not token by token.
    Q_EMIT persistenceDidChange();
    co_return reply;
}

} // namespace quorlai
