#pragma once

#include "agent/config/CommandSandboxSettings.h"
#include "agent/config/ProjectConfig.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/workspace/WorkspaceScope.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorlai {

class ApprovalQueue;
class SessionState;
class WorktreeController;

// What a session's runs hand their tools so that they reach the session: approvals, the plan, the
// edits for review and subagents. Each bridge holds the session weakly and its run weakly: once the
// run is retired (Stop, reset), it answers as for a stopped run. GUI thread only.
class RunToolContexts : public QObject {
    Q_OBJECT

public:
    using RunPtr = std::shared_ptr<AgentRunState>;

    // What the bridges reach of the session they serve.
    struct Session {
        const SessionState& state;
        ApprovalQueue& approvals;
        WorktreeController& git;
        // Whether `run` still writes the session.
        std::function<bool(const RunPtr& run)> isCurrent;
        std::function<void(std::vector<AgentTask>)> recordPlan;
        std::function<QCoro::Task<ToolOutput>(SubagentRequest)> runSubagent;
    };

    explicit RunToolContexts(Session session, QObject* parent = nullptr);

    // The context of `run`'s tools, or with `subagent` (its label) of a subagent's: its approvals
    // name it, its plan is not shown, and it starts no subagents of its own.
    ToolContext make(const RunPtr& run, const WorkspaceScope& scope, const ProjectConfig& config,
                     const std::optional<QString>& subagent);

private:
    friend class RunBridge;
    friend class ApprovalBridge;
    friend class PlanBridge;
    friend class SubagentBridge;
    friend class RunCheckpoints;

    Session m_session;
};

} // namespace quorlai
