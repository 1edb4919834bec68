#include "agent/session/AgentRunLoop.h"

#include "agent/mcp/MCPManager.h"
#include "agent/process/HookInput.h"
#include "agent/process/TextTruncation.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/session/AgentSystemPrompt.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/ProjectContext.h"
#include "agent/tools/CommandSandbox.h"
#include "agent/tools/TaskTool.h"
#include "agent/tools/UseSkillTool.h"
#include "api/Decoding.h"
#include "base/Background.h"
#include "base/Launch.h"
#include "base/Text.h"

#include <QDir>
#include <QPointer>
#include <cmath>

namespace quorlai {

QString analyticsName(AgentRunOutcome outcome) {
    switch (outcome) {
    case AgentRunOutcome::succeeded:
        return QStringLiteral("succeeded");
    case AgentRunOutcome::stepLimit:
        return QStringLiteral("step_limit");
    case AgentRunOutcome::cancelled:
        return QStringLiteral("cancelled");
    case AgentRunOutcome::failed:
        return QStringLiteral("failed");
    case AgentRunOutcome::blocked:
        return QStringLiteral("blocked");
    }
    return {};
}

AgentRunLoop::AgentRunLoop(Parts parts, Session session, QObject* parent)
    : QObject(parent), m_conversation(parts.conversation), m_approvals(parts.approvals),
      m_project(parts.project), m_git(parts.git), m_session(std::move(session)),
      m_tools({m_conversation, m_project, m_session.registry, m_session.subagentsEnabled,
               [this](const RunPtr& run) { return isCurrent(run); },
               [this](std::optional<QString> error) { m_session.setLastError(std::move(error)); }}),
      m_runID(upperUuid(QUuid::createUuid())) {}

AgentRunLoop::~AgentRunLoop() {
    if (m_run)
        m_run->cancel.cancel();
    m_run.reset();
}

// Run control.

void AgentRunLoop::start(QString prompt, bool first, WorkspaceScope scope, qint64 conversationId,
                         QString model, QString source) {
    setCanContinue(false);
    // A new prompt starts a new run with the whole budget; Continue goes on with the run it resumes.
    m_runCostAtRunStart = m_runCost;
    m_session.setStatus(AgentRunStatus::running);
    setIsRunning(true);
    setCurrentStep(0);
    RunPtr run = beginRun(model, source);
    launch(executeRun(run, first, prompt, scope, conversationId, model));
}

void AgentRunLoop::resume(WorkspaceScope scope, qint64 conversationId, QString model) {
    setCanContinue(false);
    m_session.setStatus(AgentRunStatus::running);
    setIsRunning(true);
    setCurrentStep(0);
    RunPtr run = beginRun(model, QStringLiteral("continue"));
    launch(executeContinue(run, conversationId, model, scope));
}

void AgentRunLoop::stop() {
    const bool wasRunning = m_isRunning;
    // The run goes no further than the calls already under way. A call waiting for an approval is
    // refused at once and records its refusal ("Declined by you") before the run is retired; the
    // run may even reach its own end (cancelled) on the way.
    if (m_run)
        m_run->cancel.cancel();
    m_approvals.denyAll(true);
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
    const bool couldContinue = canContinue();
    m_runCost = value;
    Q_EMIT runCostChanged();
    if (canContinue() != couldContinue)
        Q_EMIT canContinueChanged();
}

std::optional<QString> AgentRunLoop::setBudgetCredits(std::optional<double> credits) {
    if (credits && (!std::isfinite(*credits) || *credits <= 0))
        return QStringLiteral("The budget must be a number of credits greater than zero.");
    if (m_budgetCredits != credits) {
        const bool couldContinue = canContinue();
        m_budgetCredits = credits;
        Q_EMIT budgetCreditsChanged();
        if (canContinue() != couldContinue)
            Q_EMIT canContinueChanged();
    }
    return std::nullopt;
}

namespace runtext {

const QString notRunStopped = QStringLiteral("Not run: the run was stopped before this call.");

bool blocks(const HookOutcome& outcome) {
    return outcome.exitCode == 2 && !outcome.timedOut;
}

QString quoted(const QString& name) {
    return QStringLiteral("\"") + name + QStringLiteral("\"");
}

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
    RunBridge(AgentRunLoop* session, const std::shared_ptr<AgentRunLoop::RunState>& run)
        : m_session(session), m_run(run) {}

protected:
    AgentRunLoop* current() const {
        AgentRunLoop* session = m_session.data();
        if (!session)
            return nullptr;
        auto run = m_run.lock();
        return session->isCurrent(run) ? session : nullptr;
    }
    QPointer<AgentRunLoop> m_session;
    std::weak_ptr<AgentRunLoop::RunState> m_run;
};

class ApprovalBridge : public ApprovalRequesting, private RunBridge {
public:
    ApprovalBridge(AgentRunLoop* session, const std::shared_ptr<AgentRunLoop::RunState>& run,
                   std::optional<QString> label)
        : RunBridge(session, run), m_label(std::move(label)) {}
    QCoro::Task<ApprovalDecision> requestApproval(ApprovalRequest request) override {
        AgentRunLoop* session = current();
        if (!session)
            co_return ApprovalDecision::deny;
        if (m_label)
            request.detail = QStringLiteral("Subagent \u201C") + *m_label +
                             QStringLiteral("\u201D asks:\n\n") + request.detail;
        co_return co_await session->m_approvals.request(std::move(request));
    }

private:
    std::optional<QString> m_label;
};

class PlanBridge : public PlanRecording, private RunBridge {
public:
    using RunBridge::RunBridge;
    QCoro::Task<void> recordPlan(std::vector<AgentTask> tasks) override {
        if (AgentRunLoop* session = current())
            session->m_session.recordPlan(std::move(tasks));
        co_return;
    }
};

class SubagentBridge : public SubagentRunning, private RunBridge {
public:
    using RunBridge::RunBridge;
    QCoro::Task<ToolOutput> runSubagent(SubagentRequest request) override {
        AgentRunLoop* session = current();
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
    RunCheckpoints(AgentRunLoop* session, const std::shared_ptr<AgentRunLoop::RunState>& run,
                   std::shared_ptr<SessionCheckpointStore> store)
        : RunBridge(session, run), m_store(std::move(store)) {}
    QCoro::Task<void> appendEdit(PendingEdit edit) override {
        co_await m_store->appendEdit(std::move(edit));
        // A running run publishes its edits after each step.
        if (AgentRunLoop* session = m_session.data(); session && !current())
            launch(session->m_git.publishLateEdits(m_store));
    }

private:
    std::shared_ptr<SessionCheckpointStore> m_store;
};

AgentTurnRequest AgentRunLoop::turnRequest(qint64 conversationId, const QString& model,
                                           const std::vector<AgentMessage>& messages,
                                           const ToolRegistry& tools, const QString& systemPrompt) const {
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

std::optional<AgentServiceError> AgentRunLoop::budgetSpent() const {
    if (!m_budgetCredits || spentThisRun() < *m_budgetCredits)
        return std::nullopt;
    return AgentServiceError::budgetExceeded(
        QStringLiteral(
            "This run has used its budget of %1 credits (%2 spent). Raise the budget to let it go on.")
            .arg(QString::number(*m_budgetCredits, 'g', 6), QString::number(spentThisRun(), 'f', 2)));
}

void AgentRunLoop::checkCurrent(const RunPtr& run) const {
    if (!isCurrent(run))
        throw CancelledError();
}

AgentRunLoop::RunPtr AgentRunLoop::beginRun(const QString& model, const QString& source) {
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
    m_toolCallBaseline = m_conversation.toolItemCount();
    m_session.analytics->track(QStringLiteral("agent_run_started"),
                               {{QStringLiteral("model"), model},
                                {QStringLiteral("permission_mode"), textValue(m_session.permissionMode())},
                                {QStringLiteral("source"), source},
                                {QStringLiteral("has_budget"), m_budgetCredits.has_value()}});
}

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

void AgentRunLoop::closeOpenStep(const RunPtr& run) {
    if (std::exchange(run->turnOpen, false)) {
        // The stopped request reached the service with these messages; sending them again would
        // store them twice.
        const std::size_t sent = std::min(run->sentUnpersisted, m_conversation.unpersisted().size());
        m_conversation.unpersisted().erase(m_conversation.unpersisted().begin(),
                                           m_conversation.unpersisted().begin() + qsizetype(sent));
        if (const auto id = std::exchange(run->streamingItemId, std::nullopt))
            m_conversation.upsertTimelineItem(
                *id, AgentTimelineItem{AgentTimelineItem::AssistantText{*id, run->streamingText, false}});
        // The reply as far as it came, with the calls received so far; each call is answered below.
        std::vector<ToolCall> calls = std::exchange(run->turnCalls, {});
        if (!run->streamingText.isEmpty() || !calls.empty())
            m_conversation.transcript().push_back(
                AgentMessage{QStringLiteral("assistant"), run->streamingText,
                             calls.empty() ? std::nullopt : std::optional(calls), std::nullopt});
        run->streamingText.clear();
        if (!calls.empty()) {
            run->stepCalls = std::move(calls);
            run->stepResults.clear();
            run->stepOpen = true;
        }
    }
    if (!run->stepOpen)
        return;
    run->stepOpen = false;
    std::vector<std::optional<ToolResult>> results(run->stepCalls.size());
    for (const auto& [position, result] : run->stepResults)
        results[position] = result;
    appendToolResults(results, run->stepCalls);
}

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
    const bool continuable = outcome == AgentRunOutcome::stepLimit || outcome == AgentRunOutcome::cancelled ||
                             outcome == AgentRunOutcome::failed;
    setCanContinue(continuable);
    m_session.setStatus(outcome == AgentRunOutcome::succeeded ? AgentRunStatus::succeeded
                        : outcome == AgentRunOutcome::failed  ? AgentRunStatus::failed
                                                              : AgentRunStatus::stopped);
    m_run.reset();
    setIsRunning(false);
    sendRunFinished(outcome);
    if (outcome == AgentRunOutcome::succeeded)
        m_session.runNextQueuedPrompt();
}

void AgentRunLoop::reportRunError(const std::exception_ptr& error) {
    const QString text = describe(error);
    m_session.setLastError(text);
    m_conversation.appendNotice(text, true);
}

QCoro::Task<> AgentRunLoop::executeRun(RunPtr run, bool first, QString prompt, WorkspaceScope scope,
                                       qint64 conversationId, QString model) {
    QPointer<AgentRunLoop> self(this);
    try {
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
    if (self && !m_isRunning)
        co_await m_git.refreshWorktreeChangedFileCount();
}

QCoro::Task<> AgentRunLoop::executeContinue(RunPtr run, qint64 conversationId, QString model,
                                            WorkspaceScope scope) {
    QPointer<AgentRunLoop> self(this);
    try {
        co_await m_git.recordCheckpoint(QStringLiteral("Continue: ") + m_session.title(), gitRun());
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

ToolContext AgentRunLoop::makeToolContext(const RunPtr& run, const WorkspaceScope& scope,
                                          const ProjectConfig& config, bool subagent, const QString& label) {
    ToolContext context{scope, nullptr, nullptr, nullptr, {}, nullptr, {}, {}, {}};
    context.approvals =
        std::make_shared<ApprovalBridge>(this, run, subagent ? std::optional(label) : std::nullopt);
    context.checkpoints = std::make_shared<RunCheckpoints>(this, run, m_git.checkpoints());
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
    context.sandbox = m_session.sandbox();
    context.extraWritableRoots = m_git.extraWritableRoots();
    context.cancellation = run->cancel.token();
    return context;
}

QCoro::Task<> AgentRunLoop::publishPendingEdits(RunPtr run) {
    QPointer<AgentRunLoop> self(this);
    QList<PendingEdit> edits = co_await WorktreeController::consolidatedEdits(m_git.checkpoints());
    if (!self)
        throw CancelledError();
    checkCurrent(run);
    m_git.setPendingEdits(std::move(edits));
}

QCoro::Task<> AgentRunLoop::runAgentLoop(RunPtr run, qint64 conversationId, QString model,
                                         WorkspaceScope scope, std::optional<QString> prompt) {
    QPointer<AgentRunLoop> self(this);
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
    hooks.sandbox = m_session.sandbox();
    hooks.extraWritableRoots = m_git.extraWritableRoots();
    // The project's first sandboxed command then finds its folders walked.
    if (hooks.sandbox.enabled)
        CommandSandbox::prepare(QStringList{scope.root()} + hooks.extraWritableRoots);
    const std::optional<CustomAgent> agent = config.agent(m_project.selectedAgentName());
    m_project.announceUntrustedProjectConfig(config);
    if (prompt && !hooks.hooks.empty()) {
        const bool allowed = co_await m_tools.runPromptHooks(run, hooks, *prompt);
        alive();
        if (!allowed) {
            finishRun(run, AgentRunOutcome::blocked);
            co_return;
        }
    }
    co_await m_project.startMCPServers(config, scope.root());
    alive();
    m_activeRun = RunEnvironment{conversationId, model, scope, config, hooks, agent};
    ToolRegistry tools = co_await m_tools.prepareToolRegistry(config, agent, true, scope);
    alive();
    AgentPromptProject project;
    project.instructions = config.instructions.includedFiles();
    if (tools.tool(QStringLiteral("use_skill")))
        project.skills = config.skills;
    project.agent = agent;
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
        if (auto spent = budgetSpent()) {
            reportRunError(std::make_exception_ptr(*spent));
            outcome = AgentRunOutcome::failed;
            break;
        }
        setCurrentStep(m_currentStep + 1);
        if (m_currentStep > stepLimit) {
            outcome = AgentRunOutcome::stepLimit;
            break;
        }
        if (m_project.mcpManager()) {
            tools = co_await m_tools.prepareToolRegistry(config, agent, true, scope);
            alive();
        }
        AgentTurnRequest request =
            turnRequest(conversationId, model, m_conversation.transcript(), tools, systemPrompt);
        if (!m_conversation.unpersisted().empty())
            request.persistMessages = m_conversation.unpersisted();
        std::optional<std::pair<QString, std::vector<ToolCall>>> answer;
        std::exception_ptr failure;
        try {
            auto received = co_await streamAssistantReply(run, std::move(request));
            answer.emplace(std::move(received));
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        alive();
        if (failure) {
            reportRunError(failure);
            outcome = AgentRunOutcome::failed;
            break;
        }
        const auto& reply = *answer;
        m_conversation.unpersisted().clear();
        if (reply.second.empty()) {
            const std::optional<QString> more = co_await m_tools.runStopHooks(run, hooks, continuations);
            alive();
            if (!more) {
                outcome = AgentRunOutcome::succeeded;
                break;
            }
            ++continuations;
            const AgentMessage message = AgentMessage::user(*more);
            m_conversation.transcript().push_back(message);
            m_conversation.unpersisted().push_back(message);
            continue;
        }
        run->stepCalls = reply.second;
        run->stepResults.clear();
        run->stepOpen = true;
        const auto results = co_await m_tools.executeToolCalls(run, reply.second, tools, hooks, context);
        alive();
        run->stepOpen = false;
        appendToolResults(results, reply.second);
        co_await publishPendingEdits(run);
        alive();
        // Each finished step is saved, so a crash later in the run loses none of it.
        Q_EMIT persistenceDidChange();
    }
    finishRun(run, outcome);
}

QCoro::Task<std::pair<QString, std::vector<ToolCall>>>
AgentRunLoop::runModelTurn(RunPtr run, AgentTurnRequest request, TextCallback onText, UsageCallback onUsage,
                           std::vector<ToolCall>* received) {
    QPointer<AgentRunLoop> self(this);
    QString text;
    struct Pending {
        QString id;
        QString name;
        QString arguments;
    };
    std::map<qint64, Pending> accumulator;
    std::vector<ToolCall> finalCalls;
    // The last non-empty list of complete calls decides; without one, the named pieces in index order.
    const auto currentCalls = [&] {
        if (!finalCalls.empty())
            return finalCalls;
        std::vector<ToolCall> calls;
        for (const auto& [index, pending] : accumulator) {
            if (!pending.name.isEmpty())
                calls.push_back(ToolCall{pending.id, pending.name, pending.arguments});
        }
        return calls;
    };
    AgentEventStream stream = m_session.service->stream(std::move(request));
    for (;;) {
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
                it = accumulator
                         .emplace(piece->index,
                                  Pending{piece->id.value_or(QString()), piece->name.value_or(QString()), {}})
                         .first;
            if (piece->id && !piece->id->isEmpty())
                it->second.id = *piece->id;
            if (piece->name && !piece->name->isEmpty())
                it->second.name = *piece->name;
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
            throw AgentServiceError::transport(failure->message);
        }
    }
    co_return std::pair<QString, std::vector<ToolCall>>(text, currentCalls());
}

QCoro::Task<std::pair<QString, std::vector<ToolCall>>>
AgentRunLoop::streamAssistantReply(RunPtr run, AgentTurnRequest request) {
    QPointer<AgentRunLoop> self(this);
    const QString itemId = newIdentifier("assistant-");
    bool created = false;
    TextCallback onText = [this, run, itemId, &created](const QString& text) {
        run->streamingItemId = itemId;
        run->streamingText = text;
        const AgentTimelineItem item{AgentTimelineItem::AssistantText{itemId, text, true}};
        if (!created) {
            created = true;
            m_conversation.appendTimelineItem(item);
        } else {
            m_conversation.upsertTimelineItem(itemId, item);
        }
    };
    UsageCallback onUsage = [this](const AgentUsage& usage) {
        setRunCost(usage.runCost ? *usage.runCost : m_runCost + usage.turnCost);
    };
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
            m_conversation.upsertTimelineItem(itemId, AgentTimelineItem{AgentTimelineItem::AssistantText{
                                                          itemId, run->streamingText, false}});
        run->streamingItemId.reset();
        run->streamingText.clear();
        throw;
    }
    checkCurrent(run);
    run->turnOpen = false;
    run->turnCalls.clear();
    run->streamingItemId.reset();
    run->streamingText.clear();
    if (created)
        m_conversation.upsertTimelineItem(
            itemId, AgentTimelineItem{AgentTimelineItem::AssistantText{itemId, reply.first, false}});
    m_conversation.transcript().push_back(
        AgentMessage{QStringLiteral("assistant"), reply.first,
                     reply.second.empty() ? std::nullopt : std::optional(reply.second), std::nullopt});
    // The reply and its cost are saved as soon as it is complete, not token by token.
    Q_EMIT persistenceDidChange();
    co_return reply;
}

void AgentRunLoop::appendToolResults(const std::vector<std::optional<ToolResult>>& results,
                                     const std::vector<ToolCall>& calls) {
    // In the order of the calls: results are matched to calls by position, never by id, since ids
    // may be empty or repeated.
    std::vector<ToolResult> answers;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (i < results.size() && results[i])
            answers.push_back(*results[i]);
        else
            answers.push_back(ToolResult{calls[i].id, calls[i].name, notRunStopped, true});
    }
    for (const ToolResult& result : answers) {
        const AgentMessage message{QStringLiteral("tool"), result.content, std::nullopt, result};
        m_conversation.transcript().push_back(message);
        m_conversation.unpersisted().push_back(message);
    }
}

QCoro::Task<ToolOutput> AgentRunLoop::runSubagent(SubagentRequest request) {
    QPointer<AgentRunLoop> self(this);
    RunPtr run = m_run;
    if (!m_activeRun || !run)
        throw ToolError::failed(QStringLiteral("No agent run is in progress."));
    const RunEnvironment environment = *m_activeRun;
    std::optional<CustomAgent> agent;
    if (request.agent) {
        for (const CustomAgent& candidate : environment.config.agents) {
            if (candidate.name == *request.agent) {
                agent = candidate;
                break;
            }
        }
        if (!agent)
            throw ToolError::invalidArgument(QStringLiteral("agent"),
                                             QStringLiteral("no custom agent named '") + *request.agent +
                                                 QStringLiteral("'."));
    }
    const QString model =
        request.model ? *request.model : (agent && agent->model ? *agent->model : environment.model);
    ToolRegistry tools =
        co_await m_tools.prepareToolRegistry(environment.config, environment.agent, false, environment.scope);
    if (!self)
        throw CancelledError();
    checkCurrent(run);
    if (agent && agent->tools)
        tools = ToolCallRunner::narrowed(tools, agent);
    AgentPromptProject project;
    project.instructions = environment.config.instructions.includedFiles();
    if (tools.tool(QStringLiteral("use_skill")))
        project.skills = environment.config.skills;
    project.agent = agent;
    project.isSubagent = true;
    const QString systemPrompt = assembleSystemPrompt(
        QDir(environment.scope.root()).dirName(), bool(tools.tool(QStringLiteral("run_command"))),
        bool(tools.tool(QStringLiteral("update_plan"))), project);
    const ToolContext context =
        makeToolContext(run, environment.scope, environment.config, true, request.description);

    SubagentRun card;
    card.id = request.callId;
    card.subagentId = QStringLiteral("sub-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    card.label = request.description;
    card.agentName = agent ? std::optional(agent->name) : std::nullopt;
    card.model = model;
    const auto writeCard = [this, &card, run] {
        if (isCurrent(run))
            m_conversation.upsertTimelineItem(card.id, AgentTimelineItem{card});
    };
    writeCard();
    std::vector<AgentMessage> transcript{AgentMessage::user(request.prompt)};
    QString lastText;
    QString finalText;
    bool atLimit = false;
    try {
        for (;;) {
            if (run->cancel.isCancelled())
                throw CancelledError();
            if (auto spent = budgetSpent())
                throw *spent;
            if (card.steps >= subagentStepLimit) {
                atLimit = true;
                finalText = lastText;
                break;
            }
            card.steps += 1;
            writeCard();
            AgentTurnRequest turn =
                turnRequest(environment.conversationId, model, transcript, tools, systemPrompt);
            turn.subagentId = card.subagentId;
            const QString textId = newIdentifier("sub-text-");
            TextCallback onText = [&](const QString& text) {
                card.upsertEntry(SubagentRun::TextEntry{textId, text});
                writeCard();
            };
            UsageCallback onUsage = [&](const AgentUsage& usage) {
                card.cost += usage.turnCost;
                if (isCurrent(run))
                    setRunCost(usage.runCost ? std::max(m_runCost, *usage.runCost)
                                             : m_runCost + usage.turnCost);
                writeCard();
            };
            auto pending = runModelTurn(run, std::move(turn), std::move(onText), std::move(onUsage));
            auto reply = co_await std::move(pending);
            if (!self)
                throw CancelledError();
            checkCurrent(run);
            transcript.push_back(AgentMessage{
                QStringLiteral("assistant"), reply.first,
                reply.second.empty() ? std::nullopt : std::optional(reply.second), std::nullopt});
            if (reply.second.empty()) {
                finalText = reply.first.isEmpty() ? lastText : reply.first;
                break;
            }
            std::vector<std::optional<ToolResult>> results(reply.second.size());
            for (std::size_t i = 0; i < reply.second.size(); ++i) {
                if (run->cancel.isCancelled())
                    break;
                HookCallback onHook = [&](const HookOutcome& outcome) {
                    card.upsertEntry(HookRunRecord::fromOutcome(outcome));
                    writeCard();
                };
                InvocationCallback onInvocation = [&](const ToolInvocation& invocation) {
                    card.upsertEntry(invocation);
                    writeCard();
                };
                auto call = m_tools.executeToolCall(run, reply.second[i], tools, environment.hooks, context,
                                                    std::move(onHook), std::move(onInvocation));
                ToolResult result = co_await std::move(call);
                results[i] = std::move(result);
                if (!self)
                    throw CancelledError();
            }
            for (std::size_t i = 0; i < reply.second.size(); ++i) {
                const ToolResult result = results[i].value_or(
                    ToolResult{reply.second[i].id, reply.second[i].name, notRunStopped, true});
                transcript.push_back(
                    AgentMessage{QStringLiteral("tool"), result.content, std::nullopt, result});
            }
            co_await publishPendingEdits(run);
            if (!self)
                throw CancelledError();
            if (run->cancel.isCancelled())
                throw CancelledError();
            if (!reply.first.isEmpty())
                lastText = reply.first;
        }
    } catch (...) {
        const auto error = std::current_exception();
        bool cancelled = false;
        try {
            std::rethrow_exception(error);
        } catch (const CancelledError&) {
            cancelled = true;
        } catch (...) {
        }
        if (self) {
            card.status = ToolInvocation::Status::failed;
            card.result = cancelled ? QStringLiteral("Stopped.") : describe(error);
            writeCard();
        }
        if (cancelled)
            throw;
        throw ToolError::failed(QStringLiteral("Subagent \u201C") + request.description +
                                QStringLiteral("\u201D failed: ") + describe(error));
    }
    card.status = ToolInvocation::Status::succeeded;
    card.result =
        finalText.isEmpty() ? QStringLiteral("(The subagent finished without a final message.)") : finalText;
    writeCard();
    const QString cost = QString::asprintf("%.2f", card.cost);
    QString header = QStringLiteral("[Subagent \u201C") + request.description + QStringLiteral("\u201D: ") +
                     QString::number(card.steps) + QStringLiteral(" step") +
                     (card.steps == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(", ") + cost +
                     QStringLiteral(" credits");
    if (atLimit)
        header += QStringLiteral(", stopped at the %1-step limit").arg(subagentStepLimit);
    header += QStringLiteral("]");
    QString body = finalText.isEmpty() ? QStringLiteral("(no final message)") : finalText;
    if (body.toUtf8().size() > 20480)
        body = truncatedToUTF8Bytes(body, 20480) + QStringLiteral("\n\u2026 report truncated at 20 KB.");
    ToolOutput output;
    output.content = header + QStringLiteral("\n") + body;
    output.summary =
        QString::number(card.steps) + QStringLiteral(" steps \u00B7 ") + cost + QStringLiteral(" credits");
    co_return output;
}

} // namespace quorlai
