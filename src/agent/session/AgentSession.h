#pragma once

#include "agent/config/AgentPermissionMode.h"
#include "agent/config/ProjectConfig.h"
#include "agent/config/ProjectConfigLoader.h"
#include "agent/history/CodingSessionSnapshot.h"
#include "agent/history/SessionCheckpointStore.h"
#include "agent/history/SnapshotStore.h"
#include "agent/history/WorktreeSession.h"
#include "agent/mcp/MCPServerStatus.h"
#include "agent/process/HookRunner.h"
#include "agent/session/AgentMessage.h"
#include "agent/session/AgentRunAnalytics.h"
#include "agent/session/AgentRunStatus.h"
#include "agent/session/AgentService.h"
#include "agent/session/AgentTimelineItem.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/OneShot.h"
#include "agent/session/ProjectContext.h"
#include "agent/session/WorktreeController.h"
#include "agent/tools/ToolRegistry.h"
#include "agent/workspace/WorkspaceScope.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace quorlai {

class MCPManager;
class ProjectTrustStore;

// How a run ended.
enum class AgentRunOutcome { succeeded, stepLimit, cancelled, failed, blocked };
QString analyticsName(AgentRunOutcome outcome);

// One local coding session in one project folder: its conversation with the model, the runs that
// call tools on the user's machine, approvals, plan, queue, worktree and checkpoints. GUI thread only.
//
// Each run has a generation; only the run of the current generation writes the session. Stop and
// reset retire the running generation at once, so nothing of a dying run (its reply, its results, a
// late edit) reaches the session afterwards.
class AgentSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(double runCost READ runCost NOTIFY runCostChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY canContinueChanged)
    Q_PROPERTY(bool sandboxCommands READ sandboxCommands WRITE setSandboxCommands NOTIFY switchesChanged)
    Q_PROPERTY(bool sandboxAllowNetwork READ sandboxAllowNetwork WRITE setSandboxAllowNetwork NOTIFY switchesChanged)
    Q_PROPERTY(bool assistedApprovals READ assistedApprovals WRITE setAssistedApprovals NOTIFY switchesChanged)
    Q_PROPERTY(bool useWorktree READ useWorktree WRITE setUseWorktree NOTIFY switchesChanged)
    Q_PROPERTY(int worktreeChangedFileCount READ worktreeChangedFileCount NOTIFY gitStateChanged)
    Q_PROPERTY(bool isPerformingGitAction READ isPerformingGitAction NOTIFY gitStateChanged)
    Q_PROPERTY(bool projectTrusted READ projectTrusted NOTIFY projectConfigChanged)
    Q_PROPERTY(QString runActivity READ runActivity NOTIFY runActivityChanged)

public:
    struct RunEnvironment {
        qint64 conversationId = 0;
        QString model;
        WorkspaceScope scope{QStringLiteral("/")};
        ProjectConfig config;
        HookRunner hooks;
        std::optional<CustomAgent> agent;
    };

    using GitActionMessage = WorktreeController::GitActionMessage;

    // Reads and settings the session needs that are not its own: the user defaults of the four
    // switches, and the HTTP session of MCP servers.
    struct Defaults {
        bool sandboxCommands = false;
        bool sandboxAllowNetwork = true;
        bool assistedApprovals = false;
        bool useWorktree = false;
        // Reads the Code page's switches (agent/config/CodeSettingKeys.h) from the user defaults.
        static Defaults fromUserDefaults();
    };

    static constexpr int stepLimit = 50;
    static constexpr int subagentStepLimit = 25;
    static constexpr int toolLimit = 128;
    double checkpointBudgetSeconds = 30; // shorter in tests

    AgentSession(QUuid id, AgentService* service, ToolRegistry registry, std::optional<WorkspaceScope> scope,
                 QString title, std::shared_ptr<AgentRunAnalytics> analytics, ProjectConfigLoader projectLoader,
                 ProjectTrustStore* trustStore, bool subagentsEnabled, QString dataDirectory,
                 std::optional<Defaults> defaults = std::nullopt, QObject* parent = nullptr);
    ~AgentSession() override;

    // Identity and published state.
    const QUuid& id() const { return m_id; }
    const std::optional<WorkspaceScope>& scope() const { return m_scope; }
    std::optional<qint64> conversationId() const { return m_conversationId; }
    const QString& title() const { return m_title; }
    void setTitle(const QString& title);
    const QString& placeholderTitle() const { return m_placeholderTitle; }
    const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft);
    const std::vector<AgentTimelineItem>& timeline() const { return m_timeline; }
    bool isRunning() const { return m_isRunning; }
    // A stopped or replaced run whose work has not unwound yet (its process, its stream).
    bool isWindingDown() const { return !m_retiredRun.expired(); }
    int currentStep() const { return m_currentStep; }
    double runCost() const { return m_runCost; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const QList<PendingEdit>& pendingEdits() const { return m_git.pendingEdits(); }
    AgentRunStatus status() const { return m_status; }
    void setStatus(AgentRunStatus status);
    const std::vector<AgentTask>& tasks() const { return m_tasks; }
    // A paused run can go on only while its credit budget has room left.
    bool canContinue() const { return m_canContinue && !budgetSpent(); }
    std::optional<double> budgetCredits() const { return m_budgetCredits; }
    // Takes only a finite amount greater than zero (or none); anything else is refused with the
    // returned message and not stored.
    std::optional<QString> setBudgetCredits(std::optional<double> credits);
    AgentPermissionMode permissionMode() const { return m_permissionMode; }
    void setPermissionMode(AgentPermissionMode mode);
    bool sandboxCommands() const { return m_sandboxCommands; }
    bool sandboxAllowNetwork() const { return m_sandboxAllowNetwork; }
    bool assistedApprovals() const { return m_assistedApprovals; }
    bool useWorktree() const { return m_useWorktree; }
    void setSandboxCommands(bool value) { setFlagAndPersist(m_sandboxCommands, value); }
    void setSandboxAllowNetwork(bool value) { setFlagAndPersist(m_sandboxAllowNetwork, value); }
    void setAssistedApprovals(bool value) { setFlagAndPersist(m_assistedApprovals, value); }
    void setUseWorktree(bool value) { setFlagAndPersist(m_useWorktree, value); }
    const std::optional<WorktreeSessionState>& worktree() const { return m_git.worktree(); }
    void setWorktree(std::optional<WorktreeSessionState> worktree) { m_git.setWorktree(std::move(worktree)); }
    int worktreeChangedFileCount() const { return m_git.worktreeChangedFileCount(); }
    std::optional<bool> projectIsGitRepo() const { return m_git.projectIsGitRepo(); }
    const QList<ProjectSnapshot>& projectSnapshots() const { return m_git.projectSnapshots(); }
    const std::optional<GitActionMessage>& gitActionMessage() const { return m_git.gitActionMessage(); }
    void clearGitActionMessage() { m_git.clearGitActionMessage(); }
    bool isPerformingGitAction() const { return m_git.isPerformingGitAction(); }
    const std::optional<ApprovalRequest>& pendingApproval() const { return m_approvals.pending(); }
    const std::vector<QueuedPrompt>& queuedPrompts() const { return m_queuedPrompts; }
    void setQueuedPrompts(std::vector<QueuedPrompt> prompts);
    const ProjectConfig& projectConfig() const { return m_project.projectConfig(); }
    bool projectTrusted() const { return m_project.projectTrusted(); }
    const std::vector<MCPServerStatus>& mcpStatuses() const { return m_project.mcpStatuses(); }
    const std::optional<QString>& selectedAgentName() const { return m_project.selectedAgentName(); }
    const QString& dataDirectory() const { return m_dataDirectory; }
    const std::vector<AgentMessage>& transcript() const { return m_transcript; }
    const std::vector<AgentMessage>& unpersisted() const { return m_unpersisted; }
    const std::optional<QString>& lastModel() const { return m_lastModel; }
    const QString& runID() const { return m_runID; }
    std::shared_ptr<SessionCheckpointStore> checkpoints() const { return m_git.checkpoints(); }
    const std::optional<RunEnvironment>& activeRun() const { return m_activeRun; }
    const ToolRegistry& registry() const { return m_registry; }

    // Derived values.
    std::optional<AgentStatusBadge> statusBadge() const;
    int completedTaskCount() const;
    double planProgress() const;
    std::optional<WorkspaceScope> effectiveScope() const { return m_git.effectiveScope(); }
    bool canToggleWorktree() const;
    bool needsProjectTrust() const { return m_project.needsProjectTrust(); }
    QStringList extraWritableRoots() const { return m_git.extraWritableRoots(); }
    // A fresh holder of pending edits that writes below the session's current folder.
    std::shared_ptr<SessionCheckpointStore> newCheckpointStore() const { return m_git.newCheckpointStore(); }

    // Notices and failures.
    void appendNotice(const QString& text, bool isError);
    void reportFailure(const QString& message);
    void upsertTimelineItem(const QString& id, AgentTimelineItem item);

    // Prompt queue and run control.
    static QString titleFromPrompt(const QString& prompt);
    void send(const QString& prompt, qint64 conversationId, const QString& model, const WorkspaceScope& scope,
              const QString& source = QStringLiteral("prompt"));
    void enqueuePrompt(const QString& text, const QString& model);
    void moveQueuedPrompt(const QUuid& id, int offset);
    void clearQueue();
    bool runNextQueuedPrompt();
    void stop();
    void continueRun();
    void reset();
    int toolItemCount() const;

    // Approvals.
    QCoro::Task<ApprovalDecision> requestApproval(ApprovalRequest request) {
        return m_approvals.request(std::move(request));
    }
    std::optional<ApprovalDecision> autoDecision(const ApprovalRequest& request) const {
        return m_approvals.autoDecision(request);
    }
    bool isReadOnlyCommandRequest(const QString& command, const QString& workingDirectory) const;
    void decideApproval(ApprovalDecision decision) { m_approvals.decide(decision); }
    // The answer to the request the user saw; ignored when that request is no longer the pending one.
    void decideApproval(const QUuid& requestId, ApprovalDecision decision) {
        m_approvals.decide(requestId, decision);
    }
    void dismissApproval(const QUuid& requestId) { m_approvals.dismiss(requestId); }
    void denyAllPendingApprovals() { m_approvals.denyAll(false); }

    // Plan.
    void recordPlan(std::vector<AgentTask> tasks);

    // Project configuration and trust. loadProjectConfig reads the files off the GUI thread.
    QCoro::Task<ProjectConfig> loadProjectConfig(WorkspaceScope scope) {
        return m_project.loadProjectConfig(scope);
    }
    void announceUntrustedProjectConfig(const ProjectConfig& config) {
        m_project.announceUntrustedProjectConfig(config);
    }
    QCoro::Task<ProjectConfig> reloadProjectConfig() { return m_project.reloadProjectConfig(); }
    QCoro::Task<> trustProject() { return m_project.trustProject(); }
    void selectAgent(const std::optional<QString>& name) { m_project.selectAgent(name); }

    // MCP servers.
    QCoro::Task<> startMCPServers(ProjectConfig config, QString workingFolder) {
        return m_project.startMCPServers(std::move(config), std::move(workingFolder));
    }
    void restartMCPServer(const QString& name) { m_project.restartMCPServer(name); }
    void shutdown();
    void applyMCPStatuses(std::vector<MCPServerStatus> statuses) {
        m_project.applyMCPStatuses(std::move(statuses));
    }
    std::shared_ptr<MCPManager> mcpManager() const { return m_project.mcpManager(); }
    // What the run waits for before it can take a step ("Starting MCP server “docs”…"); empty
    // while it waits for nothing in particular.
    const QString& runActivity() const { return m_project.runActivity(); }
    // The MCP server the run waits to start, which the user may skip.
    const std::optional<QString>& startingMCPServer() const { return m_project.startingMCPServer(); }
    // The run goes on without `name`, which counts as failed until it is retried.
    void skipMCPServer(const QString& name) { m_project.skipMCPServer(name); }

    // Checkpoints and pending edits.
    std::shared_ptr<SnapshotStore> snapshotStoreForProject() { return m_git.snapshotStoreForProject(); }
    QCoro::Task<> refreshProjectSnapshots() { return m_git.refreshProjectSnapshots(); }
    QCoro::Task<> restoreCheckpoint(ProjectSnapshot snapshot) {
        return m_git.restoreCheckpoint(std::move(snapshot));
    }
    QCoro::Task<> revertPendingEdit(PendingEdit edit) { return m_git.revertPendingEdit(std::move(edit)); }
    QCoro::Task<> keepSelectedHunks(PendingEdit edit, QSet<int> hunkIds) {
        return m_git.keepSelectedHunks(std::move(edit), std::move(hunkIds));
    }
    // Asked before a restore; the coding-session store installs it.
    std::function<bool(const QString& folder, const AgentSession* excluding)> otherRunningSessionCheck;

    // Worktree actions.
    QCoro::Task<> refreshGitStatus() { return m_git.refreshGitStatus(); }
    QCoro::Task<> refreshWorktreeChangedFileCount() { return m_git.refreshWorktreeChangedFileCount(); }
    using WorktreeAction = WorktreeController::WorktreeAction;
    QCoro::Task<> performGitAction(QString failureTitle, WorktreeAction action) {
        return m_git.performGitAction(std::move(failureTitle), std::move(action));
    }
    QCoro::Task<> applyWorktreeChanges(WorktreeSession worktree) {
        return m_git.applyWorktreeChanges(std::move(worktree));
    }
    QCoro::Task<> mergeWorktreeBranch(WorktreeSession worktree) {
        return m_git.mergeWorktreeBranch(std::move(worktree));
    }
    QCoro::Task<> pushAndOpenPullRequest(WorktreeSession worktree,
                                         std::shared_ptr<std::optional<QString>> address) {
        return m_git.pushAndOpenPullRequest(std::move(worktree), std::move(address));
    }
    QCoro::Task<> discardWorktree(WorktreeSession worktree) {
        return m_git.discardWorktree(std::move(worktree));
    }

    // Run preparation.
    QCoro::Task<> prepareWorktree(QString prompt) {
        return m_git.prepareWorktree(std::move(prompt), gitRun());
    }
    QCoro::Task<> recordCheckpoint(QString label) {
        return m_git.recordCheckpoint(std::move(label), gitRun());
    }

    // Persistence.
    std::optional<CodingSessionSnapshot> makeSnapshot() const;
    void restore(const CodingSessionSnapshot& snapshot);
    static std::vector<AgentMessage> closeInterruptedToolCalls(std::vector<AgentMessage> transcript,
                                                               const QString& text);

    // Tool dispatch helpers that do not need a run.
    static std::optional<QString> hookContextBlock(const HookOutcome& outcome);

    // The run's tool set.
    QCoro::Task<ToolRegistry> prepareToolRegistry(ProjectConfig config, std::optional<CustomAgent> agent,
                                                  bool allowTask, WorkspaceScope scope);
    static ToolRegistry narrowed(const ToolRegistry& registry, const std::optional<CustomAgent>& agent);

    // The subagent runner of the current run (used by the task tool through the run's context).
    QCoro::Task<ToolOutput> runSubagent(SubagentRequest request);

    // The HTTP session for MCP servers over HTTP; null uses one owned by the session.
    void setHTTPSession(QNetworkAccessManager* session) { m_project.setHTTPSession(session); }
    // Shorter start-up limit for tests.
    void setMCPStartupTimeout(double seconds) { m_project.setMCPStartupTimeout(seconds); }

Q_SIGNALS:
    void activityDidChange();
    void persistenceDidChange();

    void scopeChanged();
    void conversationIdChanged();
    void titleChanged();
    void draftChanged();
    void timelineChanged();
    void isRunningChanged();
    void currentStepChanged();
    void runCostChanged();
    void lastErrorChanged();
    void pendingEditsChanged();
    void statusChanged();
    void tasksChanged();
    void canContinueChanged();
    void budgetCreditsChanged();
    void permissionModeChanged();
    void switchesChanged();
    void worktreeChanged();
    void gitStateChanged();
    void pendingApprovalChanged();
    void queuedPromptsChanged();
    void projectConfigChanged();
    void mcpStatusesChanged();
    void runActivityChanged();
    void selectedAgentNameChanged();

public:
    // One run of the session (opaque outside the session's own code).
    struct RunState;

private:
    friend class RunBridge;
    friend class RunCheckpoints;
    using RunPtr = std::shared_ptr<RunState>;
    using HookCallback = std::function<void(const HookOutcome&)>;
    using InvocationCallback = std::function<void(const ToolInvocation&)>;
    using TextCallback = std::function<void(const QString&)>;
    using UsageCallback = std::function<void(const AgentUsage&)>;

    // Setters with their announcements.
    void setIsRunning(bool value);
    void setCanContinue(bool value);
    void setCurrentStep(int value);
    void setRunCost(double value);
    void setLastError(std::optional<QString> value);
    void setTasks(std::vector<AgentTask> tasks);
    void setFlagAndPersist(bool& field, bool value);
    void setTimeline(std::vector<AgentTimelineItem> timeline);
    void appendTimelineItem(AgentTimelineItem item);
    // The current run as the git side sees it; none while nothing runs.
    std::optional<WorktreeController::Run> gitRun();
    // A worktree made or discarded: the configuration and the MCP servers follow the new folder.
    QCoro::Task<> followFolder();

    // Runs.
    bool isCurrent(const RunPtr& run) const { return run && m_run == run; }
    void checkCurrent(const RunPtr& run) const;
    // The error that ends a run whose cost has reached its credit budget; checked before each step.
    std::optional<AgentServiceError> budgetSpent() const;
    // What the current run has cost so far: the budget is per run, runCost counts the session's.
    double spentThisRun() const { return m_runCost - m_runCostAtRunStart; }
    // The fields every turn of a run or a subagent shares.
    AgentTurnRequest turnRequest(qint64 conversationId, const QString& model, const std::vector<AgentMessage>& messages,
                                 const ToolRegistry& tools, const QString& systemPrompt) const;
    RunPtr beginRun(const QString& model, const QString& source);
    void startRun(const RunPtr& run, const QString& model, const QString& source);
    void retireRun(AgentRunOutcome outcome);
    void finishRun(const RunPtr& run, AgentRunOutcome outcome);
    void sendRunFinished(AgentRunOutcome outcome);
    void reportRunError(const std::exception_ptr& error);
    QCoro::Task<> executeRun(RunPtr run, bool first, QString prompt, WorkspaceScope scope, qint64 conversationId,
                             QString model);
    QCoro::Task<> executeContinue(RunPtr run, qint64 conversationId, QString model, WorkspaceScope scope);
    QCoro::Task<> runAgentLoop(RunPtr run, qint64 conversationId, QString model, WorkspaceScope scope,
                               std::optional<QString> prompt);
    // `received`, when given, holds the tool calls received so far while the turn streams.
    QCoro::Task<std::pair<QString, std::vector<ToolCall>>> runModelTurn(RunPtr run, AgentTurnRequest request,
                                                                          TextCallback onText, UsageCallback onUsage,
                                                                          std::vector<ToolCall>* received = nullptr);
    QCoro::Task<std::pair<QString, std::vector<ToolCall>>> streamAssistantReply(RunPtr run, AgentTurnRequest request);
    QCoro::Task<std::vector<std::optional<ToolResult>>> executeToolCalls(RunPtr run, std::vector<ToolCall> calls,
                                                                           ToolRegistry tools, HookRunner hooks,
                                                                           ToolContext context);
    QCoro::Task<ToolResult> executeToolCall(RunPtr run, ToolCall call, ToolRegistry tools, HookRunner hooks,
                                            ToolContext context, HookCallback onHook,
                                            InvocationCallback onInvocation);
    QCoro::Task<std::vector<HookOutcome>> runHooks(RunPtr run, std::vector<HookDefinition> hooks,
                                                   HookRunner runner, QByteArray input);
    void appendToolResults(const std::vector<std::optional<ToolResult>>& results, const std::vector<ToolCall>& calls);
    void appendHookRecords(const std::vector<HookOutcome>& outcomes);
    void showToolInvocation(const ToolInvocation& invocation);
    bool hasSubagentItem(const QString& id) const;
    bool isRowIdTaken(const QString& id) const;
    QCoro::Task<bool> runPromptHooks(RunPtr run, HookRunner runner, QString prompt);
    QCoro::Task<std::optional<QString>> runStopHooks(RunPtr run, HookRunner runner, int continuations);
    ToolContext makeToolContext(const RunPtr& run, const WorkspaceScope& scope, const ProjectConfig& config,
                                bool subagent, const QString& label);
    void closeOpenStep(const RunPtr& run);
    void markRunningItemsStopped();
    QCoro::Task<> publishPendingEdits(RunPtr run);

    QUuid m_id;
    std::optional<WorkspaceScope> m_scope;
    std::optional<qint64> m_conversationId;
    QString m_title;
    QString m_draft;
    std::vector<AgentTimelineItem> m_timeline;
    bool m_isRunning = false;
    int m_currentStep = 0;
    double m_runCost = 0;
    double m_runCostAtRunStart = 0;
    std::optional<QString> m_lastError;
    AgentRunStatus m_status = AgentRunStatus::idle;
    std::vector<AgentTask> m_tasks;
    bool m_canContinue = false;
    std::optional<double> m_budgetCredits;
    AgentPermissionMode m_permissionMode = AgentPermissionMode::acceptEdits;
    bool m_sandboxCommands = false;
    bool m_sandboxAllowNetwork = true;
    bool m_assistedApprovals = false;
    bool m_useWorktree = false;
    QString m_dataDirectory;
    WorktreeController m_git;
    std::vector<QueuedPrompt> m_queuedPrompts;
    ApprovalQueue m_approvals;
    ProjectContext m_project;
    bool m_subagentsEnabled;
    bool m_didRunSessionStartHooks = false;
    std::optional<RunEnvironment> m_activeRun;
    AgentService* m_service;
    ToolRegistry m_registry;
    std::vector<AgentMessage> m_transcript;
    RunPtr m_run;
    std::weak_ptr<RunState> m_retiredRun;
    // Every tool row id this object made.
    QSet<QString> m_rowIds;
    quint64 m_generation = 0;
    QString m_runID;
    std::shared_ptr<AgentRunAnalytics> m_analytics;
    std::optional<QDateTime> m_runStartedAt;
    int m_toolCallBaseline = 0;
    std::vector<AgentMessage> m_unpersisted;
    std::optional<QString> m_lastModel;
    QString m_placeholderTitle;
};

} // namespace quorlai
