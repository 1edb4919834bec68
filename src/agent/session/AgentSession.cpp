#include "agent/session/AgentSession.h"

#include "agent/config/CodeSettingKeys.h"
#include "agent/config/ProjectTrustStore.h"
#include "agent/mcp/MCPManager.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/tools/ReadOnlyCommandClassifier.h"
#include "base/Background.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "start/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <cmath>

namespace quorlai {

namespace {

// Marks a saved transcript message that the service has not stored yet; other readers ignore it.
constexpr const char* unpersistedKey = "unpersisted";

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
        return QStringLiteral("failed");
    case AgentRunOutcome::blocked:
        return QStringLiteral("blocked");
    }
    return {};
}

AgentSession::Defaults AgentSession::Defaults::fromUserDefaults() {
    return {UserDefaults::value(codekeys::sandboxCommands),
            UserDefaults::value(codekeys::sandboxAllowNetwork),
            UserDefaults::value(codekeys::assistedApprovals), UserDefaults::value(codekeys::useWorktree)};
}

AgentSession::AgentSession(QUuid id, AgentService* service, ToolRegistry registry,
                           std::optional<WorkspaceScope> scope, QString title,
                           std::shared_ptr<AgentRunAnalytics> analytics, ProjectConfigLoader projectLoader,
                           ProjectTrustStore* trustStore, bool subagentsEnabled, QString dataDirectory,
                           std::optional<Defaults> defaults, QObject* parent)
    : QObject(parent), m_id(id), m_scope(std::move(scope)), m_title(title), m_dataDirectory(std::move(dataDirectory)),
      m_projectLoader(std::move(projectLoader)), m_trustStore(trustStore), m_subagentsEnabled(subagentsEnabled),
      m_service(service), m_checkpoints(std::make_shared<SessionCheckpointStore>(m_scope ? m_scope->root() : QString())), m_registry(std::move(registry)),
      m_runID(upperUuid(QUuid::createUuid())),
      m_analytics(analytics ? std::move(analytics) : AgentRunAnalytics::shared()), m_placeholderTitle(title) {
    const Defaults switches = defaults.value_or(Defaults::fromUserDefaults());
    m_sandboxCommands = switches.sandboxCommands;
    m_sandboxAllowNetwork = switches.sandboxAllowNetwork;
    m_assistedApprovals = switches.assistedApprovals;
    m_useWorktree = switches.useWorktree;
}

AgentSession::~AgentSession() {
    if (m_run)
        m_run->cancel.cancel();
    m_run.reset();
    // Waiting tool calls end with a denial rather than waiting forever.
    if (m_approvalContinuation)
        m_approvalContinuation->resume(ApprovalDecision::deny);
    for (auto& entry : m_queuedApprovals)
        entry.continuation.resume(ApprovalDecision::deny);
}

// Setters and their announcements.

void AgentSession::setTitle(const QString& title) {
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void AgentSession::setDraft(const QString& draft) {
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void AgentSession::setStatus(AgentRunStatus status) {
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
    Q_EMIT activityDidChange();
    Q_EMIT persistenceDidChange();
}

void AgentSession::setIsRunning(bool value) {
    if (m_isRunning == value)
        return;
    m_isRunning = value;
    Q_EMIT isRunningChanged();
    Q_EMIT activityDidChange();
    Q_EMIT persistenceDidChange();
}

void AgentSession::setCanContinue(bool value) {
    if (m_canContinue == value)
        return;
    const bool couldContinue = canContinue();
    m_canContinue = value;
    if (canContinue() != couldContinue)
        Q_EMIT canContinueChanged();
}

void AgentSession::setCurrentStep(int value) {
    if (m_currentStep == value)
        return;
    m_currentStep = value;
    Q_EMIT currentStepChanged();
}

void AgentSession::setRunCost(double value) {
    if (m_runCost == value)
        return;
    const bool couldContinue = canContinue();
    m_runCost = value;
    Q_EMIT runCostChanged();
    if (canContinue() != couldContinue)
        Q_EMIT canContinueChanged();
}

void AgentSession::setLastError(std::optional<QString> value) {
    if (m_lastError == value)
        return;
    m_lastError = std::move(value);
    Q_EMIT lastErrorChanged();
}

void AgentSession::setPendingEdits(QList<PendingEdit> edits) {
    if (m_pendingEdits == edits)
        return;
    m_pendingEdits = std::move(edits);
    Q_EMIT pendingEditsChanged();
    Q_EMIT persistenceDidChange();
}

void AgentSession::setTasks(std::vector<AgentTask> tasks) {
    if (m_tasks == tasks)
        return;
    m_tasks = std::move(tasks);
    Q_EMIT tasksChanged();
}

std::optional<QString> AgentSession::setBudgetCredits(std::optional<double> credits) {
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

void AgentSession::setPermissionMode(AgentPermissionMode mode) {
    if (m_permissionMode == mode)
        return;
    m_permissionMode = mode;
    Q_EMIT permissionModeChanged();
}

void AgentSession::setFlagAndPersist(bool& field, bool value) {
    if (field == value)
        return;
    field = value;
    Q_EMIT switchesChanged();
    Q_EMIT persistenceDidChange();
}

void AgentSession::setWorktree(std::optional<WorktreeSessionState> worktree) {
    if (m_worktree == worktree)
        return;
    m_worktree = std::move(worktree);
    Q_EMIT worktreeChanged();
    Q_EMIT persistenceDidChange();
}

void AgentSession::setQueuedPrompts(std::vector<QueuedPrompt> prompts) {
    if (m_queuedPrompts == prompts)
        return;
    m_queuedPrompts = std::move(prompts);
    Q_EMIT queuedPromptsChanged();
    Q_EMIT activityDidChange();
    Q_EMIT persistenceDidChange();
}

void AgentSession::setPendingApproval(std::optional<ApprovalRequest> request) {
    const bool presenceChanged = m_pendingApproval.has_value() != request.has_value();
    const bool changed = m_pendingApproval != request;
    m_pendingApproval = std::move(request);
    if (changed)
        Q_EMIT pendingApprovalChanged();
    if (presenceChanged)
        Q_EMIT activityDidChange();
}

void AgentSession::setProjectConfig(const ProjectConfig& config) {
    if (m_projectConfig == config)
        return;
    m_projectConfig = config;
    Q_EMIT projectConfigChanged();
}

void AgentSession::setProjectTrusted(bool trusted) {
    if (m_projectTrusted == trusted)
        return;
    m_projectTrusted = trusted;
    Q_EMIT projectConfigChanged();
}

void AgentSession::setSelectedAgentName(std::optional<QString> name) {
    if (m_selectedAgentName == name)
        return;
    m_selectedAgentName = std::move(name);
    Q_EMIT selectedAgentNameChanged();
    Q_EMIT persistenceDidChange();
}

void AgentSession::setTimeline(std::vector<AgentTimelineItem> timeline) {
    m_timeline = std::move(timeline);
    Q_EMIT timelineChanged();
}

void AgentSession::appendTimelineItem(AgentTimelineItem item) {
    m_timeline.push_back(std::move(item));
    Q_EMIT timelineChanged();
}

void AgentSession::setGitActionMessage(const QString& title, const QString& message) {
    m_gitActionMessage = GitActionMessage{QUuid::createUuid(), title, message};
    Q_EMIT gitStateChanged();
}

void AgentSession::clearGitActionMessage() {
    if (!m_gitActionMessage)
        return;
    m_gitActionMessage.reset();
    Q_EMIT gitStateChanged();
}

void AgentSession::setPerformingGitAction(bool value) {
    if (m_isPerformingGitAction == value)
        return;
    m_isPerformingGitAction = value;
    Q_EMIT gitStateChanged();
}

// Derived values.

std::optional<AgentStatusBadge> AgentSession::statusBadge() const {
    if (m_pendingApproval)
        return AgentStatusBadge::needsAttention;
    switch (m_status) {
    case AgentRunStatus::idle:
        return std::nullopt;
    case AgentRunStatus::running:
        return AgentStatusBadge::running;
    case AgentRunStatus::succeeded:
        return AgentStatusBadge::succeeded;
    case AgentRunStatus::failed:
        return AgentStatusBadge::failed;
    case AgentRunStatus::stopped:
        return AgentStatusBadge::stopped;
    }
    return std::nullopt;
}

int AgentSession::completedTaskCount() const {
    return static_cast<int>(std::count_if(m_tasks.begin(), m_tasks.end(), [](const AgentTask& task) {
        return task.state == AgentTask::State::completed;
    }));
}

double AgentSession::planProgress() const {
    return m_tasks.empty() ? 0.0 : double(completedTaskCount()) / double(m_tasks.size());
}

std::optional<WorkspaceScope> AgentSession::effectiveScope() const {
    if (m_worktree)
        return WorkspaceScope(resolvingSymlinks(m_worktree->path));
    return m_scope;
}

std::shared_ptr<SessionCheckpointStore> AgentSession::newCheckpointStore() const {
    const std::optional<WorkspaceScope> scope = effectiveScope();
    return std::make_shared<SessionCheckpointStore>(scope ? scope->root() : QString());
}

bool AgentSession::canToggleWorktree() const {
    return !m_worktree && m_transcript.empty() && !m_isRunning && m_projectIsGitRepo.value_or(true);
}

bool AgentSession::needsProjectTrust() const {
    return (!m_projectConfig.projectHooks().empty() || !m_projectConfig.projectMCPServers().empty()) &&
           !m_projectTrusted;
}

QStringList AgentSession::extraWritableRoots() const {
    if (!m_worktree)
        return {};
    return {m_worktree->gitCommonDir.value_or(QDir(m_worktree->repoRoot).filePath(QStringLiteral(".git")))};
}

// Notices.

void AgentSession::appendNotice(const QString& text, bool isError) {
    appendTimelineItem(AgentTimelineItem{AgentTimelineItem::Notice{newIdentifier("notice-"), text, isError}});
}

void AgentSession::reportFailure(const QString& message) {
    setLastError(message);
    setStatus(AgentRunStatus::failed);
    appendNotice(message, true);
}

void AgentSession::upsertTimelineItem(const QString& id, AgentTimelineItem item) {
    for (auto it = m_timeline.rbegin(); it != m_timeline.rend(); ++it) {
        if (it->id() == id) {
            if (*it == item)
                return;
            *it = std::move(item);
            Q_EMIT timelineChanged();
            return;
        }
    }
    appendTimelineItem(std::move(item));
}

int AgentSession::toolItemCount() const {
    return static_cast<int>(
        std::count_if(m_timeline.begin(), m_timeline.end(), [](const auto& item) { return item.isTool(); }));
}

// Prompt queue and run control.

QString AgentSession::titleFromPrompt(const QString& prompt) {
    QString line = prompt;
    for (const QString& piece : prompt.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line = piece;
        break;
    }
    const auto trimTabsAndSpaces = [](QString text) {
        qsizetype start = 0;
        qsizetype end = text.size();
        while (start < end && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('\t')))
            ++start;
        while (end > start && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t')))
            --end;
        return text.mid(start, end - start);
    };
    line = trimTabsAndSpaces(line);
    if (text::graphemeCount(line) > 40)
        line = trimTabsAndSpaces(text::graphemePrefix(line, 40)) + QChar(0x2026);
    return line;
}

void AgentSession::send(const QString& prompt, qint64 conversationId, const QString& model,
                        const WorkspaceScope& scope, const QString& source) {
    if (!m_scope) {
        m_scope = scope;
        Q_EMIT scopeChanged();
    }
    if (m_conversationId != conversationId) {
        m_conversationId = conversationId;
        Q_EMIT conversationIdChanged();
    }
    if (m_title == m_placeholderTitle)
        setTitle(titleFromPrompt(prompt));
    setLastError(std::nullopt);
    setTasks({});
    appendTimelineItem(AgentTimelineItem{AgentTimelineItem::UserPrompt{newIdentifier("user-"), prompt}});
    const AgentMessage message = AgentMessage::user(prompt);
    m_transcript.push_back(message);
    m_unpersisted.push_back(message);
    m_lastModel = model;
    setCanContinue(false);
    // A new prompt starts a new run with the whole budget; Continue goes on with the run it resumes.
    m_runCostAtRunStart = m_runCost;
    setStatus(AgentRunStatus::running);
    setIsRunning(true);
    setCurrentStep(0);
    RunPtr run = beginRun(model, source);
    const bool first = m_transcript.size() == 1;
    launch(executeRun(run, first, prompt, scope, conversationId, model));
}

void AgentSession::enqueuePrompt(const QString& text, const QString& model) {
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return;
    auto prompts = m_queuedPrompts;
    prompts.push_back(QueuedPrompt{QUuid::createUuid(), trimmed, model});
    setQueuedPrompts(std::move(prompts));
}

void AgentSession::moveQueuedPrompt(const QUuid& id, int offset) {
    const auto it = std::find_if(m_queuedPrompts.begin(), m_queuedPrompts.end(),
                                 [&](const QueuedPrompt& prompt) { return prompt.id == id; });
    if (it == m_queuedPrompts.end())
        return;
    const auto index = std::distance(m_queuedPrompts.begin(), it);
    const auto target = index + offset;
    if (target < 0 || target >= static_cast<qsizetype>(m_queuedPrompts.size()))
        return;
    auto prompts = m_queuedPrompts;
    std::swap(prompts[index], prompts[target]);
    setQueuedPrompts(std::move(prompts));
}

void AgentSession::clearQueue() {
    if (!m_queuedPrompts.empty())
        setQueuedPrompts({});
}

bool AgentSession::runNextQueuedPrompt() {
    if (m_isRunning || m_pendingApproval || m_queuedPrompts.empty() || !m_conversationId || !m_scope)
        return false;
    auto prompts = m_queuedPrompts;
    const QueuedPrompt next = prompts.front();
    prompts.erase(prompts.begin());
    setQueuedPrompts(std::move(prompts));
    send(next.text, *m_conversationId, next.model, *m_scope, QStringLiteral("queue"));
    return true;
}

void AgentSession::stop() {
    const bool wasRunning = m_isRunning;
    // The run goes no further than the calls already under way. A call waiting for an approval is
    // refused at once and records its refusal ("Declined by you") before the run is retired; the
    // run may even reach its own end (cancelled) on the way.
    if (m_run)
        m_run->cancel.cancel();
    denyAllPendingApprovals(true);
    if (m_run)
        retireRun(AgentRunOutcome::cancelled);
    // Nothing the refused calls did on their way out may be left waiting.
    denyAllPendingApprovals();
    if (!wasRunning)
        return;
    setIsRunning(false);
    setCanContinue(true);
    setStatus(AgentRunStatus::stopped);
    appendNotice(QStringLiteral("Stopped."), false);
}

void AgentSession::continueRun() {
    if (m_isRunning || !canContinue() || m_transcript.empty() || !m_conversationId || !m_scope || !m_lastModel)
        return;
    setLastError(std::nullopt);
    setCanContinue(false);
    setStatus(AgentRunStatus::running);
    setIsRunning(true);
    setCurrentStep(0);
    RunPtr run = beginRun(*m_lastModel, QStringLiteral("continue"));
    const WorkspaceScope scope = effectiveScope().value_or(*m_scope);
    launch(executeContinue(run, *m_conversationId, *m_lastModel, scope));
}

void AgentSession::reset() {
    stop();
    setTimeline({});
    m_transcript.clear();
    m_unpersisted.clear();
    setPendingEdits({});
    setTasks({});
    clearQueue();
    setRunCost(0);
    m_runCostAtRunStart = 0;
    setCurrentStep(0);
    setLastError(std::nullopt);
    setCanContinue(false);
    setStatus(AgentRunStatus::idle);
    m_lastModel.reset();
    m_runID = upperUuid(QUuid::createUuid());
    if (m_conversationId) {
        m_conversationId.reset();
        Q_EMIT conversationIdChanged();
    }
    setTitle(m_placeholderTitle);
    m_alwaysAllowed.clear();
    // A new holder of edits: a late edit of the retired run lands in the old one, never in this conversation.
    m_checkpoints = newCheckpointStore();
    Q_EMIT persistenceDidChange();
}

// Approvals.

QCoro::Task<ApprovalDecision> AgentSession::requestApproval(ApprovalRequest request) {
    if (auto decision = autoDecision(request))
        co_return *decision;
    OneShot<ApprovalDecision> continuation;
    if (!m_pendingApproval) {
        m_approvalContinuation = continuation;
        setPendingApproval(request);
    } else {
        m_queuedApprovals.push_back({request, continuation});
    }
    co_return co_await continuation;
}

std::optional<ApprovalDecision> AgentSession::autoDecision(const ApprovalRequest& request) const {
    if (request.kind == ApprovalRequest::Kind::unsandboxedCommand)
        return std::nullopt;
    if (m_permissionMode == AgentPermissionMode::fullAuto)
        return ApprovalDecision::allowOnce;
    if (const auto key = request.alwaysAllowKey(); key && m_alwaysAllowed.contains(*key))
        return ApprovalDecision::allowOnce;
    if (m_permissionMode != AgentPermissionMode::acceptEdits)
        return std::nullopt;
    switch (request.kind) {
    case ApprovalRequest::Kind::writeFile:
        return ApprovalDecision::allowOnce;
    case ApprovalRequest::Kind::mcp:
    case ApprovalRequest::Kind::unsandboxedCommand:
        return std::nullopt;
    case ApprovalRequest::Kind::runCommand:
        if (m_assistedApprovals && isReadOnlyCommandRequest(request.command, request.workingDirectory))
            return ApprovalDecision::allowReadOnly;
        return std::nullopt;
    }
    return std::nullopt;
}

bool AgentSession::isReadOnlyCommandRequest(const QString& command, const QString& workingDirectory) const {
    const auto scope = effectiveScope();
    return scope && isReadOnlyCommand(command, scope->root(), workingDirectory);
}

void AgentSession::decideApproval(ApprovalDecision decision) {
    if (!m_pendingApproval)
        return;
    // The key comes from the request as the tool made it; tools give none for commands that must
    // always be asked about.
    if (decision == ApprovalDecision::allowAlways) {
        if (const auto key = m_pendingApproval->alwaysAllowKey())
            m_alwaysAllowed.insert(*key);
    }
    auto continuation = std::exchange(m_approvalContinuation, std::nullopt);
    setPendingApproval(std::nullopt);
    if (continuation)
        continuation->resume(decision);
    showNextQueuedApproval();
}

void AgentSession::decideApproval(const QUuid& requestId, ApprovalDecision decision) {
    if (!m_pendingApproval || m_pendingApproval->id != requestId)
        return;
    decideApproval(decision);
}

void AgentSession::dismissApproval(const QUuid& requestId) {
    if (!m_pendingApproval || m_pendingApproval->id != requestId)
        return;
    auto continuation = std::exchange(m_approvalContinuation, std::nullopt);
    setPendingApproval(std::nullopt);
    if (continuation)
        continuation->resume(ApprovalDecision::deny);
    showNextQueuedApproval();
}

void AgentSession::showNextQueuedApproval() {
    while (!m_queuedApprovals.empty()) {
        PendingApprovalEntry entry = std::move(m_queuedApprovals.front());
        m_queuedApprovals.pop_front();
        if (auto decision = autoDecision(entry.request)) {
            entry.continuation.resume(*decision);
            continue;
        }
        m_approvalContinuation = entry.continuation;
        setPendingApproval(entry.request);
        return;
    }
}

void AgentSession::denyAllPendingApprovals() {
    denyAllPendingApprovals(false);
}

void AgentSession::denyAllPendingApprovals(bool now) {
    setPendingApproval(std::nullopt);
    const auto deny = [now](const OneShot<ApprovalDecision>& continuation) {
        if (now)
            continuation.resumeNow(ApprovalDecision::deny);
        else
            continuation.resume(ApprovalDecision::deny);
    };
    if (auto continuation = std::exchange(m_approvalContinuation, std::nullopt))
        deny(*continuation);
    auto queued = std::exchange(m_queuedApprovals, {});
    for (auto& entry : queued)
        deny(entry.continuation);
}

// Plan.

void AgentSession::recordPlan(std::vector<AgentTask> tasks) {
    setTasks(std::move(tasks));
    Q_EMIT persistenceDidChange();
}

// Persistence.

std::optional<CodingSessionSnapshot> AgentSession::makeSnapshot() const {
    if (!m_scope)
        return std::nullopt;
    CodingSessionSnapshot snapshot;
    snapshot.id = m_id;
    snapshot.projectPath = m_scope->root();
    snapshot.title = m_title;
    snapshot.placeholderTitle = m_placeholderTitle;
    snapshot.conversationId = m_conversationId;
    snapshot.draft = m_draft;
    for (const auto& item : m_timeline)
        snapshot.timeline.push_back(toJson(item));
    for (const auto& message : m_transcript)
        snapshot.transcript.push_back(toJson(message));
    // The messages not yet handed to the service for storage are the transcript's tail; they are
    // marked so that a restored session still sends them.
    const std::size_t pending = m_unpersisted.size();
    if (pending <= m_transcript.size() &&
        std::equal(m_unpersisted.begin(), m_unpersisted.end(), m_transcript.end() - qsizetype(pending))) {
        for (std::size_t i = m_transcript.size() - pending; i < m_transcript.size(); ++i)
            snapshot.transcript[i][unpersistedKey] = true;
    }
    for (const auto& task : m_tasks)
        snapshot.tasks.push_back(toJson(task));
    for (const auto& prompt : m_queuedPrompts)
        snapshot.queuedPrompts.push_back(toJson(prompt));
    snapshot.runCost = m_runCost;
    snapshot.status = textValue(m_status);
    snapshot.permissionMode = textValue(m_permissionMode);
    snapshot.budgetCredits = m_budgetCredits;
    snapshot.lastModel = m_lastModel;
    snapshot.updatedAt = QDateTime::currentDateTimeUtc();
    snapshot.selectedAgent = m_selectedAgentName;
    snapshot.sandbox = CommandSandboxSettings{m_sandboxCommands, m_sandboxAllowNetwork};
    snapshot.assistedApprovals = m_assistedApprovals;
    snapshot.useWorktree = m_useWorktree;
    snapshot.worktree = m_worktree;
    for (const auto& edit : m_pendingEdits)
        snapshot.pendingEdits.push_back(toJson(edit));
    return snapshot;
}

namespace {

AgentTimelineItem markedInterrupted(AgentTimelineItem item) {
    if (auto* tool = item.as<ToolInvocation>(); tool && tool->status == ToolInvocation::Status::running) {
        tool->status = ToolInvocation::Status::failed;
        tool->summary = QStringLiteral("Interrupted");
        tool->output = QStringLiteral("The app closed while this was running.");
    } else if (auto* run = item.as<SubagentRun>(); run && run->status == ToolInvocation::Status::running) {
        run->status = ToolInvocation::Status::failed;
        if (!run->result)
            run->result = QStringLiteral("Interrupted: the app closed while this subagent was running.");
        for (auto& entry : run->entries) {
            if (auto* call = std::get_if<ToolInvocation>(&entry); call && call->status == ToolInvocation::Status::running) {
                call->status = ToolInvocation::Status::failed;
                call->summary = QStringLiteral("Interrupted");
            }
        }
    } else if (auto* text = item.as<AgentTimelineItem::AssistantText>()) {
        text->isStreaming = false;
    }
    return item;
}

template <typename T, typename Read>
std::vector<T> readAll(const std::vector<nlohmann::json>& values, Read read, std::vector<T> fallback = {}) {
    std::vector<T> result;
    try {
        for (const auto& value : values)
            result.push_back(read(value));
    } catch (const std::exception& error) {
        qWarning("AgentSession: a saved list could not be read: %s", error.what());
        return fallback;
    }
    return result;
}

} // namespace

std::vector<AgentMessage> AgentSession::closeInterruptedToolCalls(std::vector<AgentMessage> transcript,
                                                                  const QString& text) {
    auto last = std::find_if(transcript.rbegin(), transcript.rend(),
                             [](const AgentMessage& message) { return message.role == QLatin1String("assistant"); });
    if (last == transcript.rend() || !last->toolCalls || last->toolCalls->empty())
        return transcript;
    const std::size_t assistantIndex = std::distance(transcript.begin(), last.base()) - 1;
    const std::vector<ToolCall> calls = *transcript[assistantIndex].toolCalls;
    // Answers are matched by position: call ids may be empty or repeated.
    std::size_t answered = 0;
    for (std::size_t i = assistantIndex + 1; i < transcript.size(); ++i) {
        if (transcript[i].toolResult)
            ++answered;
    }
    for (std::size_t i = answered; i < calls.size(); ++i) {
        const ToolResult result{calls[i].id, calls[i].name, text, true};
        transcript.push_back(AgentMessage{QStringLiteral("tool"), text, std::nullopt, result});
    }
    return transcript;
}

QCoro::Task<> AgentSession::restorePendingEdits(QList<PendingEdit> edits) {
    QPointer<AgentSession> self(this);
    std::shared_ptr<SessionCheckpointStore> store = m_checkpoints;
    // Built in its own statement: g++ 12 mishandles capturing lambdas inside a co_await expression.
    auto work = runInBackground([edits]() mutable {
        for (PendingEdit& edit : edits)
            edit.hunks = SessionCheckpointStore::hunksBetween(edit.before, edit.after);
        return edits;
    });
    edits = co_await std::move(work);
    if (!self || store != m_checkpoints)
        co_return;
    for (const PendingEdit& edit : std::as_const(edits))
        store->add(edit);
    setPendingEdits(store->consolidatedEdits());
}

void AgentSession::restore(const CodingSessionSnapshot& snapshot) {
    setTitle(snapshot.title);
    m_placeholderTitle = snapshot.placeholderTitle;
    if (m_conversationId != snapshot.conversationId) {
        m_conversationId = snapshot.conversationId;
        Q_EMIT conversationIdChanged();
    }
    setDraft(snapshot.draft);
    setTasks(readAll<AgentTask>(snapshot.tasks, agentTaskFromJson));
    setQueuedPrompts(readAll<QueuedPrompt>(snapshot.queuedPrompts, queuedPromptFromJson));
    setRunCost(snapshot.runCost);
    setPermissionMode(agentPermissionModeFromText(snapshot.permissionMode).value_or(AgentPermissionMode::acceptEdits));
    if (snapshot.budgetCredits && std::isfinite(*snapshot.budgetCredits) && *snapshot.budgetCredits > 0)
        setBudgetCredits(snapshot.budgetCredits);
    m_lastModel = snapshot.lastModel;
    setSelectedAgentName(snapshot.selectedAgent);
    setFlagAndPersist(m_sandboxCommands, snapshot.sandbox ? snapshot.sandbox->enabled : false);
    setFlagAndPersist(m_sandboxAllowNetwork, snapshot.sandbox ? snapshot.sandbox->allowNetwork : true);
    setFlagAndPersist(m_assistedApprovals, snapshot.assistedApprovals.value_or(false));
    setFlagAndPersist(m_useWorktree, snapshot.useWorktree.value_or(false));
    std::vector<AgentTimelineItem> timeline;
    for (auto& item : readAll<AgentTimelineItem>(snapshot.timeline, timelineItemFromJson))
        timeline.push_back(markedInterrupted(std::move(item)));
    setTimeline(std::move(timeline));
    // The worktree notice follows the restored items, so that it is not lost under them.
    if (snapshot.worktree) {
        const QFileInfo folder(snapshot.worktree->path);
        if (folder.exists() && folder.isDir()) {
            setWorktree(snapshot.worktree);
        } else {
            setWorktree(std::nullopt);
            setFlagAndPersist(m_useWorktree, false);
            appendNotice(QStringLiteral("The worktree for branch ") + snapshot.worktree->branch +
                             QStringLiteral(" no longer exists, so this session now works in the project folder."),
                         false);
        }
    }
    // The edits the user had not reviewed, in a holder for the folder the session works in now.
    m_checkpoints = newCheckpointStore();
    if (auto edits = readAll<PendingEdit>(snapshot.pendingEdits, pendingEditFromJson); !edits.empty())
        launch(restorePendingEdits(QList<PendingEdit>(edits.begin(), edits.end())));
    const std::vector<AgentMessage> saved = readAll<AgentMessage>(snapshot.transcript, agentMessageFromJson);
    m_transcript = closeInterruptedToolCalls(saved, QStringLiteral("Not run: the app closed before this call."));
    // What the service has not stored yet (marked when saved) and the repair messages go with the next turn.
    m_unpersisted.clear();
    if (saved.size() == snapshot.transcript.size()) {
        for (std::size_t i = 0; i < saved.size(); ++i) {
            const auto& json = snapshot.transcript[i];
            if (json.is_object() && json.value(unpersistedKey, false) == true)
                m_unpersisted.push_back(saved[i]);
        }
    }
    for (std::size_t i = saved.size(); i < m_transcript.size(); ++i)
        m_unpersisted.push_back(m_transcript[i]);
    setStatus(agentRunStatusFromText(snapshot.status)
                  .transform([](AgentRunStatus status) {
                      return status == AgentRunStatus::running ? AgentRunStatus::stopped : status;
                  })
                  .value_or(AgentRunStatus::idle));
    setCanContinue(!m_transcript.empty() && m_transcript.back().role == QLatin1String("tool") && m_lastModel);
}

} // namespace quorlai
