#pragma once

#include "agent/config/AgentPermissionMode.h"
#include "agent/config/ProjectConfig.h"
#include "agent/process/HookRunner.h"
#include "agent/session/AgentRunAnalytics.h"
#include "agent/session/AgentRunStatus.h"
#include "agent/session/AgentService.h"
#include "agent/session/AgentServiceError.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/session/AgentTimelineItem.h"
#include "agent/session/AgentTurnStream.h"
#include "agent/session/RunToolContexts.h"
#include "agent/session/SubagentRunner.h"
#include "agent/session/ToolCallRunner.h"
#include "agent/session/WorktreeController.h"
#include "agent/tools/ToolRegistry.h"
#include "agent/workspace/WorkspaceScope.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorlai {

class AgentConversation;
class ApprovalQueue;
class ProjectContext;
class SessionState;

// How a run ended.
// budgetReached: paused at the run's own credit ceiling; it goes on once the ceiling is raised.
enum class AgentRunOutcome { succeeded, stepLimit, cancelled, failed, blocked, budgetReached };
QString analyticsName(AgentRunOutcome outcome);

// The runs of one coding session: each streams model turns (AgentTurnStream), calls the tools the
// model asks for (ToolCallRunner, SubagentRunner), and keeps to the step limit and the credit budget
// until it ends or is stopped. GUI thread only.
//
// Each run has a generation; only the run of the current generation writes the session. Stop and
// reset retire the running generation at once, so nothing of a dying run (its reply, its results, a
// late edit) reaches the session afterwards.
class AgentRunLoop : public QObject {
    Q_OBJECT

public:
    using RunEnvironment = AgentRunEnvironment;

    // The parts of the session a run works with.
    struct Parts {
        SessionState& state;
        AgentConversation& conversation;
        ApprovalQueue& approvals;
        ProjectContext& project;
        WorktreeController& git;
    };

    // What the loop reads and tells of the session it serves.
    struct Session {
        QString key; // the session id that hooks see
        AgentService* service = nullptr;
        ToolRegistry registry;
        bool subagentsEnabled = false;
        std::shared_ptr<AgentRunAnalytics> analytics;
        std::function<void(AgentRunStatus)> setStatus;
        std::function<void(std::vector<AgentTask>)> recordPlan;
        std::function<bool()> runNextQueuedPrompt;
    };

    static constexpr int stepLimit = 50;
    static constexpr int subagentStepLimit = SubagentRunner::stepLimit;
    static constexpr int toolLimit = ToolCallRunner::toolLimit;

    AgentRunLoop(Parts parts, Session session, QObject* parent = nullptr);
    ~AgentRunLoop() override;

    bool isRunning() const { return m_isRunning; }
    // A stopped or replaced run whose work has not unwound yet (its process, its stream).
    bool isWindingDown() const { return !m_retiredRun.expired(); }
    int currentStep() const { return m_currentStep; }
    void setCurrentStep(int value);
    double runCost() const { return m_runCost; }
    void setRunCost(double value);
    // A paused run can go on only while its credit budget has room left.
    bool canContinue() const { return m_canContinue && !budgetSpent(); }
    void setCanContinue(bool value);
    std::optional<double> budgetCredits() const { return m_budgetCredits; }
    // What the current (or last) run has cost so far: the budget is per run, runCost counts the session's.
    double spentThisRun() const { return m_runCost - m_runCostAtRunStart; }
    // Takes only a finite amount greater than zero (or none); anything else is refused with the
    // returned message and not stored.
    std::optional<QString> setBudgetCredits(std::optional<double> credits);
    const QString& runID() const { return m_runID; }
    const std::optional<RunEnvironment>& activeRun() const { return m_activeRun; }

    // A new prompt starts a new run with the whole budget; `first` when it opens the conversation.
    void start(QString prompt, bool first, WorkspaceScope scope, qint64 conversationId, QString model,
               QString source);
    // Goes on with the paused run.
    void resume(WorkspaceScope scope, qint64 conversationId, QString model);
    void stop();
    // A new conversation: a new run id, nothing spent.
    void reset();
    // The current run as the git side sees it; none while nothing runs.
    std::optional<WorktreeController::Run> gitRun();

    ToolCallRunner& tools() { return m_tools; }
    // A subagent of the current run (the task tool reaches it through the run's context).
    QCoro::Task<ToolOutput> runSubagent(SubagentRequest request);

    // One run (opaque outside the loop's own code).
    using RunState = AgentRunState;

Q_SIGNALS:
    void isRunningChanged();
    void currentStepChanged();
    void runCostChanged();
    void canContinueChanged();
    void budgetCreditsChanged();
    void activityDidChange();
    void persistenceDidChange();

private:
    using RunPtr = std::shared_ptr<RunState>;

    void setIsRunning(bool value);
    bool isCurrent(const RunPtr& run) const { return run && m_run == run; }
    void checkCurrent(const RunPtr& run) const;
    // The error that ends a run whose cost has reached its credit budget; checked before each step.
    std::optional<AgentServiceError> budgetSpent() const;
    RunPtr beginRun(const QString& model, const QString& source);
    void startRun(const RunPtr& run, const QString& model, const QString& source);
    void retireRun(AgentRunOutcome outcome);
    void finishRun(const RunPtr& run, AgentRunOutcome outcome);
    void sendRunFinished(AgentRunOutcome outcome);
    void reportRunError(const std::exception_ptr& error);
    QCoro::Task<> executeRun(RunPtr run, bool first, QString prompt, WorkspaceScope scope,
                             qint64 conversationId, QString model);
    QCoro::Task<> executeContinue(RunPtr run, qint64 conversationId, QString model, WorkspaceScope scope);
    // The run's configuration, hooks and MCP servers; none when a hook blocked the prompt.
    QCoro::Task<std::optional<RunEnvironment>> openRun(RunPtr run, qint64 conversationId, QString model,
                                                       WorkspaceScope scope, std::optional<QString> prompt);
    QCoro::Task<> runAgentLoop(RunPtr run, qint64 conversationId, QString model, WorkspaceScope scope,
                               std::optional<QString> prompt);
    void appendToolResults(const std::vector<std::optional<ToolResult>>& results,
                           const std::vector<ToolCall>& calls);
    void closeOpenStep(const RunPtr& run);
    QCoro::Task<> publishPendingEdits(RunPtr run);

    SessionState& m_state;
    AgentConversation& m_conversation;
    ApprovalQueue& m_approvals;
    ProjectContext& m_project;
    WorktreeController& m_git;
    Session m_session;
    ToolCallRunner m_tools;
    RunToolContexts m_contexts;
    AgentTurnStream m_turns;
    SubagentRunner m_subagents;
    bool m_isRunning = false;
    int m_currentStep = 0;
    double m_runCost = 0;
    double m_runCostAtRunStart = 0;
    bool m_canContinue = false;
    std::optional<double> m_budgetCredits;
    RunPtr m_run;
    std::weak_ptr<RunState> m_retiredRun;
    quint64 m_generation = 0;
    QString m_runID;
    std::optional<QDateTime> m_runStartedAt;
    int m_toolCallBaseline = 0;
    std::optional<RunEnvironment> m_activeRun;
};

} // namespace quorlai
