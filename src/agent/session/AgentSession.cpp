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
    : QObject(parent), m_id(id), m_scope(std::move(scope)), m_title(title),
      m_dataDirectory(std::move(dataDirectory)),
      m_git({m_id.toString(QUuid::WithoutBraces).toUpper(), m_dataDirectory,
             [this]() -> const std::optional<WorkspaceScope>& { return m_scope; }, [this] { return m_title; },
             [this] { return m_isRunning; }, [this] { return m_useWorktree; },
             [this](bool value) { setUseWorktree(value); }, [this] { return checkpointBudgetSeconds; },
             [this](const QString& text, bool isError) { appendNotice(text, isError); },
             [this](const QString& text) { setLastError(text); },
             [this](const QString& text) { m_project.setRunActivity(text); },
             [this] { return followFolder(); },
             [this](const QString& folder) {
                 return otherRunningSessionCheck && otherRunningSessionCheck(folder, this);
             }}),
      m_approvals({[this] { return m_permissionMode; }, [this] { return m_assistedApprovals; },
                   [this](const QString& command, const QString& folder) {
                       return isReadOnlyCommandRequest(command, folder);
                   }}),
      m_project(std::move(projectLoader), trustStore,
                {[this]() -> const std::optional<WorkspaceScope>& { return m_scope; },
                 [this] { return effectiveScope(); },
                 [this](const QString& text, bool isError) { appendNotice(text, isError); },
                 [this] { return m_permissionMode; },
                 [this](AgentPermissionMode mode) { setPermissionMode(mode); },
                 [this] { return CommandSandboxSettings{m_sandboxCommands, m_sandboxAllowNetwork}; },
                 [this] { return extraWritableRoots(); }}),
      m_subagentsEnabled(subagentsEnabled), m_service(service), m_registry(std::move(registry)),
      m_runID(upperUuid(QUuid::createUuid())),
      m_analytics(analytics ? std::move(analytics) : AgentRunAnalytics::shared()), m_placeholderTitle(title) {
    const Defaults switches = defaults.value_or(Defaults::fromUserDefaults());
    m_sandboxCommands = switches.sandboxCommands;
    m_sandboxAllowNetwork = switches.sandboxAllowNetwork;
    m_assistedApprovals = switches.assistedApprovals;
    m_useWorktree = switches.useWorktree;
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
}

AgentSession::~AgentSession() {
    if (m_run)
        m_run->cancel.cancel();
    m_run.reset();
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

void AgentSession::setQueuedPrompts(std::vector<QueuedPrompt> prompts) {
    if (m_queuedPrompts == prompts)
        return;
    m_queuedPrompts = std::move(prompts);
    Q_EMIT queuedPromptsChanged();
    Q_EMIT activityDidChange();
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

int AgentSession::completedTaskCount() const {
    return static_cast<int>(std::count_if(m_tasks.begin(), m_tasks.end(), [](const AgentTask& task) {
        return task.state == AgentTask::State::completed;
    }));
}

double AgentSession::planProgress() const {
    return m_tasks.empty() ? 0.0 : double(completedTaskCount()) / double(m_tasks.size());
}

bool AgentSession::canToggleWorktree() const {
    return !worktree() && m_transcript.empty() && !m_isRunning && projectIsGitRepo().value_or(true);
}

QCoro::Task<> AgentSession::followFolder() {
    QPointer<AgentSession> self(this);
    const ProjectConfig config = co_await reloadProjectConfig();
    if (!self)
        co_return;
    if (mcpManager() && effectiveScope())
        co_await startMCPServers(config, effectiveScope()->root());
}

void AgentSession::shutdown() {
    stop();
    m_project.stopMCPServers();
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
    if (m_isRunning || pendingApproval() || m_queuedPrompts.empty() || !m_conversationId || !m_scope)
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
    m_approvals.denyAll(true);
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
    m_git.setPendingEdits({});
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
    snapshot.selectedAgent = selectedAgentName();
    snapshot.sandbox = CommandSandboxSettings{m_sandboxCommands, m_sandboxAllowNetwork};
    snapshot.assistedApprovals = m_assistedApprovals;
    snapshot.useWorktree = m_useWorktree;
    snapshot.worktree = worktree();
    for (const auto& edit : pendingEdits())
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
    m_project.setSelectedAgentName(snapshot.selectedAgent);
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
    m_git.renewCheckpoints();
    if (auto edits = readAll<PendingEdit>(snapshot.pendingEdits, pendingEditFromJson); !edits.empty())
        launch(m_git.restorePendingEdits(QList<PendingEdit>(edits.begin(), edits.end())));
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
