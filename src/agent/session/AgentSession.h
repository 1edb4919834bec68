#pragma once

#include "agent/history/CodingSessionSnapshot.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/ProjectContext.h"
#include "agent/session/PromptQueue.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"

#include <QObject>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace quorlai {

class MCPManager;
class ProjectTrustStore;

// One local coding session in one project folder: its conversation with the model, the runs that
// call tools on the user's machine, approvals, plan, queue, worktree and checkpoints. GUI thread only.
// What screens and the store see of it: each part is its own object (the conversation record, the
// approval queue, the project context, the git side, the run loop), wired together here.
class AgentSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(double runCost READ runCost NOTIFY runCostChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY canContinueChanged)
    Q_PROPERTY(bool sandboxCommands READ sandboxCommands WRITE setSandboxCommands NOTIFY switchesChanged)
    Q_PROPERTY(
        bool sandboxAllowNetwork READ sandboxAllowNetwork WRITE setSandboxAllowNetwork NOTIFY switchesChanged)
    Q_PROPERTY(
        bool assistedApprovals READ assistedApprovals WRITE setAssistedApprovals NOTIFY switchesChanged)
    Q_PROPERTY(bool useWorktree READ useWorktree WRITE setUseWorktree NOTIFY switchesChanged)
    Q_PROPERTY(int worktreeChangedFileCount READ worktreeChangedFileCount NOTIFY gitStateChanged)
    Q_PROPERTY(bool isPerformingGitAction READ isPerformingGitAction NOTIFY gitStateChanged)
    Q_PROPERTY(bool projectTrusted READ projectTrusted NOTIFY projectConfigChanged)
    Q_PROPERTY(QString runActivity READ runActivity NOTIFY runActivityChanged)

public:
    using GitActionMessage = WorktreeController::GitActionMessage;

    // The user defaults of the four switches, which the session reads but does not own.
    struct Defaults {
        bool sandboxCommands = false;
        bool sandboxAllowNetwork = true;
        bool assistedApprovals = false;
        bool useWorktree = false;
        // Reads the Code page's switches (agent/config/CodeSettingKeys.h) from the user defaults.
        static Defaults fromUserDefaults();
    };

    double checkpointBudgetSeconds = 30; // shorter in tests

    AgentSession(QUuid id, AgentService* service, ToolRegistry registry, std::optional<WorkspaceScope> scope,
                 QString title, std::shared_ptr<AgentRunAnalytics> analytics,
                 ProjectConfigLoader projectLoader, ProjectTrustStore* trustStore, bool subagentsEnabled,
                 QString dataDirectory, std::optional<Defaults> defaults = std::nullopt,
                 QObject* parent = nullptr);
    ~AgentSession() override;

    // Identity and published state.
    const QUuid& id() const { return m_id; }
    const std::optional<WorkspaceScope>& scope() const { return m_state.scope(); }
    std::optional<qint64> conversationId() const { return m_conversationId; }
    const QString& title() const { return m_state.title(); }
    void setTitle(const QString& title) { m_state.setTitle(title); }
    const QString& placeholderTitle() const { return m_placeholderTitle; }
    const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft);
    const std::vector<AgentTimelineItem>& timeline() const { return m_conversation.timeline(); }
    bool isRunning() const { return m_runner.isRunning(); }
    // A stopped or replaced run whose work has not unwound yet (its process, its stream).
    bool isWindingDown() const { return m_runner.isWindingDown(); }
    int currentStep() const { return m_runner.currentStep(); }
    double runCost() const { return m_runner.runCost(); }
    const std::optional<QString>& lastError() const { return m_state.lastError(); }
    const QList<PendingEdit>& pendingEdits() const { return m_git.pendingEdits(); }
    AgentRunStatus status() const { return m_status; }
    void setStatus(AgentRunStatus status);
    const std::vector<AgentTask>& tasks() const { return m_conversation.tasks(); }
    // A paused run can go on only while its credit budget has room left.
    bool canContinue() const { return m_runner.canContinue(); }
    std::optional<double> budgetCredits() const { return m_runner.budgetCredits(); }
    // What the current (or last) run has spent: the credit ceiling applies to this, not to runCost.
    double spentThisRun() const { return m_runner.spentThisRun(); }
    // Takes only a finite amount greater than zero (or none); anything else is refused with the
    // returned message and not stored.
    std::optional<QString> setBudgetCredits(std::optional<double> credits) {
        return m_runner.setBudgetCredits(credits);
    }
    AgentPermissionMode permissionMode() const { return m_state.permissionMode(); }
    void setPermissionMode(AgentPermissionMode mode) { m_state.setPermissionMode(mode); }
    bool sandboxCommands() const { return m_state.sandboxCommands(); }
    bool sandboxAllowNetwork() const { return m_state.sandboxAllowNetwork(); }
    bool assistedApprovals() const { return m_state.assistedApprovals(); }
    bool useWorktree() const { return m_state.useWorktree(); }
    void setSandboxCommands(bool value) { m_state.setSandboxCommands(value); }
    void setSandboxAllowNetwork(bool value) { m_state.setSandboxAllowNetwork(value); }
    void setAssistedApprovals(bool value) { m_state.setAssistedApprovals(value); }
    void setUseWorktree(bool value) { m_state.setUseWorktree(value); }
    const std::optional<WorktreeSessionState>& worktree() const { return m_git.worktree(); }
    void setWorktree(std::optional<WorktreeSessionState> worktree) { m_git.setWorktree(std::move(worktree)); }
    int worktreeChangedFileCount() const { return m_git.worktreeChangedFileCount(); }
    std::optional<bool> projectIsGitRepo() const { return m_git.projectIsGitRepo(); }
    const QList<ProjectSnapshot>& projectSnapshots() const { return m_git.projectSnapshots(); }
    const std::optional<GitActionMessage>& gitActionMessage() const { return m_git.gitActionMessage(); }
    void clearGitActionMessage() { m_git.clearGitActionMessage(); }
    bool isPerformingGitAction() const { return m_git.isPerformingGitAction(); }
    const std::optional<ApprovalRequest>& pendingApproval() const { return m_approvals.pending(); }
    const std::vector<QueuedPrompt>& queuedPrompts() const { return m_prompts.prompts(); }
    void setQueuedPrompts(std::vector<QueuedPrompt> prompts) { m_prompts.setPrompts(std::move(prompts)); }
    const ProjectConfig& projectConfig() const { return m_project.projectConfig(); }
    bool projectTrusted() const { return m_project.projectTrusted(); }
    const std::vector<MCPServerStatus>& mcpStatuses() const { return m_project.mcpStatuses(); }
    const std::optional<QString>& selectedAgentName() const { return m_project.selectedAgentName(); }
    const QString& dataDirectory() const { return m_dataDirectory; }
    const std::vector<AgentMessage>& transcript() const { return m_conversation.transcript(); }
    const std::vector<AgentMessage>& unpersisted() const { return m_conversation.unpersisted(); }
    const std::optional<QString>& lastModel() const { return m_lastModel; }
    std::shared_ptr<SessionCheckpointStore> checkpoints() const { return m_git.checkpoints(); }
    const ToolRegistry& registry() const { return m_registry; }

    // Derived values.
    std::optional<AgentStatusBadge> statusBadge() const;
    int completedTaskCount() const { return m_conversation.completedTaskCount(); }
    double planProgress() const { return m_conversation.planProgress(); }
    std::optional<WorkspaceScope> effectiveScope() const { return m_git.effectiveScope(); }
    bool canToggleWorktree() const;
    bool needsProjectTrust() const { return m_project.needsProjectTrust(); }
    bool projectProgramsOutsideSandbox() const { return m_project.programsOutsideSandbox(); }
    QStringList extraWritableRoots() const { return m_git.extraWritableRoots(); }

    // Notices and failures.
    void appendNotice(const QString& text, bool isError) { m_conversation.appendNotice(text, isError); }
    void reportFailure(const QString& message);
    void upsertTimelineItem(const QString& id, AgentTimelineItem item) {
        m_conversation.upsertTimelineItem(id, std::move(item));
    }

    // Prompt queue and run control.
    static QString titleFromPrompt(const QString& prompt) {
        return AgentConversation::titleFromPrompt(prompt);
    }
    void send(const QString& prompt, qint64 conversationId, const QString& model, const WorkspaceScope& scope,
              const QString& source = QStringLiteral("prompt"));
    void enqueuePrompt(const QString& text, const QString& model) { m_prompts.enqueue(text, model); }
    void moveQueuedPrompt(const QUuid& id, int offset) { m_prompts.move(id, offset); }
    void clearQueue() { m_prompts.clear(); }
    bool runNextQueuedPrompt();
    void stop();
    void continueRun();
    void reset();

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
    // The shown command and the rest of the step's commands that the queue covers run without asking.
    void allowCommandsForStep(const QUuid& requestId) { m_approvals.allowCommandsForStep(requestId); }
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
    void restartMCPServer(const QString& name) { m_project.restartMCPServer(name); }
    void shutdown();
    std::shared_ptr<MCPManager> mcpManager() const { return m_project.mcpManager(); }
    // What the run waits for before it can take a step ("Starting MCP server “docs”…"); empty
    // while it waits for nothing in particular.
    const QString& runActivity() const { return m_project.runActivity(); }
    // The MCP server the run waits to start, which the user may skip.
    const std::optional<QString>& startingMCPServer() const { return m_project.startingMCPServer(); }
    // The run goes on without `name`, which counts as failed until it is retried.
    void skipMCPServer(const QString& name) { m_project.skipMCPServer(name); }

    // Checkpoints and pending edits.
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

    // Persistence.
    std::optional<CodingSessionSnapshot> makeSnapshot() const;
    void restore(const CodingSessionSnapshot& snapshot);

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

private:
    void setLastError(std::optional<QString> value) { m_state.setLastError(std::move(value)); }

    QUuid m_id;
    SessionState m_state;
    std::optional<qint64> m_conversationId;
    QString m_placeholderTitle;
    QString m_draft;
    AgentRunStatus m_status = AgentRunStatus::idle;
    QString m_dataDirectory;
    ToolRegistry m_registry;
    PromptQueue m_prompts;
    std::optional<QString> m_lastModel;
    AgentConversation m_conversation;
    WorktreeController m_git;
    ApprovalQueue m_approvals;
    ProjectContext m_project;
    // Last: its runs end before the parts they use go.
    AgentRunLoop m_runner;
};

} // namespace quorlai
