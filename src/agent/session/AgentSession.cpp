#include "agent/session/AgentSession.h"

#include "agent/config/CodeSettingKeys.h"
#include "agent/session/SavedList.h"
#include "agent/tools/ReadOnlyCommandClassifier.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "start/UserDefaults.h"

#include <cmath>

namespace quorlai {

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
    : QObject(parent), m_id(id),
      m_state(std::move(scope), title,
              [&defaults] {
                  const Defaults switches = defaults.value_or(Defaults::fromUserDefaults());
                  return SessionState::Switches{.sandboxCommands = switches.sandboxCommands,
                                                .sandboxAllowNetwork = switches.sandboxAllowNetwork,
                                                .assistedApprovals = switches.assistedApprovals,
                                                .useWorktree = switches.useWorktree};
              }()),
      m_placeholderTitle(title), m_dataDirectory(std::move(dataDirectory)), m_registry(std::move(registry)),
      m_git(m_state,
            {.key = upperUuid(m_id),
             .dataDirectory = m_dataDirectory,
             .isRunning = [this] { return isRunning(); },
             .checkpointBudgetSeconds = [this] { return checkpointBudgetSeconds; },
             .appendNotice = [this](const QString& text, bool isError) { appendNotice(text, isError); },
             .setRunActivity = [this](const QString& text) { m_project.setRunActivity(text); },
             .folderChanged = [this] { return m_project.followFolder(); },
             .otherSessionRunsIn =
                 [this](const QString& folder) {
                     return otherRunningSessionCheck && otherRunningSessionCheck(folder, this);
                 }}),
      m_approvals(m_state,
                  [this](const QString& command, const QString& folder) {
                      return isReadOnlyCommandRequest(command, folder);
                  }),
      m_project(std::move(projectLoader), trustStore, m_state,
                {.effectiveScope = [this] { return effectiveScope(); },
                 .appendNotice = [this](const QString& text, bool isError) { appendNotice(text, isError); },
                 .extraWritableRoots = [this] { return extraWritableRoots(); }}),
      m_runner({.state = m_state,
                .conversation = m_conversation,
                .approvals = m_approvals,
                .project = m_project,
                .git = m_git},
               {.key = upperUuid(m_id),
                .service = service,
                .registry = m_registry,
                .subagentsEnabled = subagentsEnabled,
                .analytics = analytics ? std::move(analytics) : AgentRunAnalytics::shared(),
                .setStatus = [this](AgentRunStatus status) { setStatus(status); },
                .recordPlan = [this](std::vector<AgentTask> tasks) { recordPlan(std::move(tasks)); },
                .runNextQueuedPrompt = [this] { return runNextQueuedPrompt(); }}) {
    connect(&m_state, &SessionState::scopeChanged, this, &AgentSession::scopeChanged);
    connect(&m_state, &SessionState::titleChanged, this, &AgentSession::titleChanged);
    connect(&m_state, &SessionState::permissionModeChanged, this, &AgentSession::permissionModeChanged);
    connect(&m_state, &SessionState::switchesChanged, this, &AgentSession::switchesChanged);
    connect(&m_state, &SessionState::switchesChanged, this, &AgentSession::persistenceDidChange);
    connect(&m_state, &SessionState::lastErrorChanged, this, &AgentSession::lastErrorChanged);
    connect(&m_prompts, &PromptQueue::changed, this, &AgentSession::queuedPromptsChanged);
    connect(&m_prompts, &PromptQueue::changed, this, &AgentSession::activityDidChange);
    connect(&m_prompts, &PromptQueue::changed, this, &AgentSession::persistenceDidChange);
    connect(&m_conversation, &AgentConversation::timelineChanged, this, &AgentSession::timelineChanged);
    connect(&m_conversation, &AgentConversation::tasksChanged, this, &AgentSession::tasksChanged);
    connect(&m_approvals, &ApprovalQueue::pendingChanged, this, &AgentSession::pendingApprovalChanged);
    connect(&m_approvals, &ApprovalQueue::presenceChanged, this, &AgentSession::activityDidChange);
    connect(&m_git, &WorktreeController::worktreeChanged, this, &AgentSession::worktreeChanged);
    connect(&m_git, &WorktreeController::gitStateChanged, this, &AgentSession::gitStateChanged);
    connect(&m_git, &WorktreeController::pendingEditsChanged, this, &AgentSession::pendingEditsChanged);
    connect(&m_git, &WorktreeController::persistenceDidChange, this, &AgentSession::persistenceDidChange);
    connect(&m_project, &ProjectContext::projectConfigChanged, this, &AgentSession::projectConfigChanged);
    connect(&m_project, &ProjectContext::selectedAgentNameChanged, this,
            &AgentSession::selectedAgentNameChanged);
    connect(&m_project, &ProjectContext::mcpStatusesChanged, this, &AgentSession::mcpStatusesChanged);
    connect(&m_project, &ProjectContext::runActivityChanged, this, &AgentSession::runActivityChanged);
    connect(&m_project, &ProjectContext::persistenceDidChange, this, &AgentSession::persistenceDidChange);
    connect(&m_runner, &AgentRunLoop::isRunningChanged, this, &AgentSession::isRunningChanged);
    connect(&m_runner, &AgentRunLoop::currentStepChanged, this, &AgentSession::currentStepChanged);
    connect(&m_runner, &AgentRunLoop::runCostChanged, this, &AgentSession::runCostChanged);
    connect(&m_runner, &AgentRunLoop::canContinueChanged, this, &AgentSession::canContinueChanged);
    connect(&m_runner, &AgentRunLoop::budgetCreditsChanged, this, &AgentSession::budgetCreditsChanged);
    connect(&m_runner, &AgentRunLoop::activityDidChange, this, &AgentSession::activityDidChange);
    connect(&m_runner, &AgentRunLoop::persistenceDidChange, this, &AgentSession::persistenceDidChange);
}

AgentSession::~AgentSession() = default;

// Setters and their announcements.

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

// Derived values.

std::optional<AgentStatusBadge> AgentSession::statusBadge() const {
    if (pendingApproval())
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

bool AgentSession::canToggleWorktree() const {
    return !worktree() && transcript().empty() && !isRunning() && projectIsGitRepo().value_or(true);
}

void AgentSession::shutdown() {
    stop();
    m_project.stopMCPServers();
}

// Notices.

void AgentSession::reportFailure(const QString& message) {
    setLastError(message);
    setStatus(AgentRunStatus::failed);
    appendNotice(message, true);
}

// Prompt queue and run control.

void AgentSession::send(const QString& prompt, qint64 conversationId, const QString& model,
                        const WorkspaceScope& scope, const QString& source) {
    if (!m_state.scope())
        m_state.setScope(scope);
    if (m_conversationId != conversationId) {
        m_conversationId = conversationId;
        Q_EMIT conversationIdChanged();
    }
    if (title() == m_placeholderTitle)
        setTitle(titleFromPrompt(prompt));
    setLastError(std::nullopt);
    m_conversation.setTasks({});
    m_conversation.appendTimelineItem(
        AgentTimelineItem{AgentTimelineItem::UserPrompt{newIdentifier("user-"), prompt}});
    const AgentMessage message = AgentMessage::user(prompt);
    m_conversation.appendMessage(message);
    m_lastModel = model;
    const bool first = transcript().size() == 1;
    m_runner.start(prompt, first, scope, conversationId, model, source);
}

bool AgentSession::runNextQueuedPrompt() {
    if (isRunning() || pendingApproval() || queuedPrompts().empty() || !m_conversationId || !scope())
        return false;
    const QueuedPrompt next = *m_prompts.takeNext();
    send(next.text, *m_conversationId, next.model, *scope(), QStringLiteral("queue"));
    return true;
}

void AgentSession::stop() {
    m_runner.stop();
}

void AgentSession::continueRun() {
    if (isRunning() || !canContinue() || transcript().empty() || !m_conversationId || !scope() ||
        !m_lastModel)
        return;
    setLastError(std::nullopt);
    m_runner.resume(effectiveScope().value_or(*scope()), *m_conversationId, *m_lastModel);
}

void AgentSession::reset() {
    stop();
    m_conversation.setTimeline({});
    m_conversation.clearMessages();
    m_git.setPendingEdits({});
    m_conversation.setTasks({});
    clearQueue();
    m_runner.reset();
    setLastError(std::nullopt);
    m_runner.setCanContinue(false);
    setStatus(AgentRunStatus::idle);
    m_lastModel.reset();
    if (m_conversationId) {
        m_conversationId.reset();
        Q_EMIT conversationIdChanged();
    }
    setTitle(m_placeholderTitle);
    m_approvals.forgetAlwaysAllowed();
    // A new holder of edits: a late edit of the retired run lands in the old one, never in this conversation.
    m_git.renewCheckpoints();
    Q_EMIT persistenceDidChange();
}

// Approvals.

bool AgentSession::isReadOnlyCommandRequest(const QString& command, const QString& workingDirectory) const {
    const auto scope = effectiveScope();
    return scope && isReadOnlyCommand(command, scope->root(), workingDirectory);
}

// Plan.

void AgentSession::recordPlan(std::vector<AgentTask> tasks) {
    m_conversation.setTasks(std::move(tasks));
    Q_EMIT persistenceDidChange();
}

// Persistence.

std::optional<CodingSessionSnapshot> AgentSession::makeSnapshot() const {
    if (!scope())
        return std::nullopt;
    CodingSessionSnapshot snapshot;
    snapshot.id = m_id;
    snapshot.projectPath = scope()->root();
    snapshot.title = title();
    snapshot.placeholderTitle = m_placeholderTitle;
    snapshot.conversationId = m_conversationId;
    snapshot.draft = m_draft;
    m_conversation.save(snapshot);
    for (const auto& task : tasks())
        snapshot.tasks.push_back(toJson(task));
    for (const auto& prompt : queuedPrompts())
        snapshot.queuedPrompts.push_back(toJson(prompt));
    snapshot.runCost = runCost();
    snapshot.status = textValue(m_status);
    snapshot.permissionMode = textValue(permissionMode());
    snapshot.budgetCredits = budgetCredits();
    snapshot.lastModel = m_lastModel;
    snapshot.updatedAt = QDateTime::currentDateTimeUtc();
    snapshot.selectedAgent = selectedAgentName();
    snapshot.sandbox = m_state.sandbox();
    snapshot.assistedApprovals = assistedApprovals();
    snapshot.useWorktree = useWorktree();
    snapshot.worktree = worktree();
    for (const auto& edit : pendingEdits())
        snapshot.pendingEdits.push_back(toJson(edit));
    return snapshot;
}

void AgentSession::restore(const CodingSessionSnapshot& snapshot) {
    setTitle(snapshot.title);
    m_placeholderTitle = snapshot.placeholderTitle;
    if (m_conversationId != snapshot.conversationId) {
        m_conversationId = snapshot.conversationId;
        Q_EMIT conversationIdChanged();
    }
    setDraft(snapshot.draft);
    m_conversation.setTasks(readAll<AgentTask>(snapshot.tasks, agentTaskFromJson));
    setQueuedPrompts(readAll<QueuedPrompt>(snapshot.queuedPrompts, queuedPromptFromJson));
    m_runner.setRunCost(snapshot.runCost);
    setPermissionMode(
        agentPermissionModeFromText(snapshot.permissionMode).value_or(AgentPermissionMode::acceptEdits));
    if (snapshot.budgetCredits && std::isfinite(*snapshot.budgetCredits) && *snapshot.budgetCredits > 0)
        setBudgetCredits(snapshot.budgetCredits);
    m_lastModel = snapshot.lastModel;
    m_project.setSelectedAgentName(snapshot.selectedAgent);
    setSandboxCommands(snapshot.sandbox ? snapshot.sandbox->enabled : false);
    setSandboxAllowNetwork(snapshot.sandbox ? snapshot.sandbox->allowNetwork : true);
    setAssistedApprovals(snapshot.assistedApprovals.value_or(false));
    setUseWorktree(snapshot.useWorktree.value_or(false));
    m_conversation.restore(snapshot);
    m_git.restore(snapshot);
    setStatus(agentRunStatusFromText(snapshot.status)
                  .transform([](AgentRunStatus status) {
                      return status == AgentRunStatus::running ? AgentRunStatus::stopped : status;
                  })
                  .value_or(AgentRunStatus::idle));
    m_runner.setCanContinue(!transcript().empty() && transcript().back().role == QLatin1String("tool") &&
                            m_lastModel);
}

} // namespace quorlai
