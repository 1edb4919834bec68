#include "agent/session/RunToolContexts.h"

#include "agent/session/ApprovalQueue.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "base/Launch.h"

#include <QPointer>

namespace quorlai {

class RunBridge {
public:
    RunBridge(RunToolContexts* session, const RunToolContexts::RunPtr& run)
        : m_session(session), m_run(run) {}

protected:
    RunToolContexts* current() const {
        RunToolContexts* session = m_session.data();
        if (!session)
            return nullptr;
        auto run = m_run.lock();
        return session->m_session.isCurrent(run) ? session : nullptr;
    }
    QPointer<RunToolContexts> m_session;
    std::weak_ptr<AgentRunState> m_run;
};

class ApprovalBridge : public ApprovalRequesting, private RunBridge {
public:
    ApprovalBridge(RunToolContexts* session, const RunToolContexts::RunPtr& run, std::optional<QString> label)
        : RunBridge(session, run), m_label(std::move(label)) {}
    QCoro::Task<ApprovalDecision> requestApproval(ApprovalRequest request) override {
        RunToolContexts* session = current();
        if (!session)
            co_return ApprovalDecision::deny;
        if (m_label)
            request.detail = QStringLiteral("Subagent \u201C") + *m_label +
                             QStringLiteral("\u201D asks:\n\n") + request.detail;
        co_return co_await session->m_session.approvals.request(std::move(request));
    }

private:
    std::optional<QString> m_label;
};

class PlanBridge : public PlanRecording, private RunBridge {
public:
    using RunBridge::RunBridge;
    QCoro::Task<void> recordPlan(std::vector<AgentTask> tasks) override {
        if (RunToolContexts* session = current())
            session->m_session.recordPlan(std::move(tasks));
        co_return;
    }
};

class SubagentBridge : public SubagentRunning, private RunBridge {
public:
    using RunBridge::RunBridge;
    QCoro::Task<ToolOutput> runSubagent(SubagentRequest request) override {
        RunToolContexts* session = current();
        if (!session)
            throw CancelledError();
        co_return co_await session->m_session.runSubagent(std::move(request));
    }
};

// The run's view of the session's holder of pending edits. A write that finishes as the run is
// stopped is on disk all the same, so its edit is kept for review; a reset gives the session a new
// holder, and an edit of the run before it goes with the old one.
class RunCheckpoints : public CheckpointStore, private RunBridge {
public:
    RunCheckpoints(RunToolContexts* session, const RunToolContexts::RunPtr& run,
                   std::shared_ptr<SessionCheckpointStore> store)
        : RunBridge(session, run), m_store(std::move(store)) {}
    QCoro::Task<void> appendEdit(PendingEdit edit) override {
        co_await m_store->appendEdit(std::move(edit));
        // A running run publishes its edits after each step.
        if (RunToolContexts* session = m_session.data(); session && !current())
            launch(session->m_session.git.publishEdits(m_store));
    }

private:
    std::shared_ptr<SessionCheckpointStore> m_store;
};

RunToolContexts::RunToolContexts(Session session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

ToolContext RunToolContexts::make(const RunPtr& run, const WorkspaceScope& scope, const ProjectConfig& config,
                                  const std::optional<QString>& subagent) {
    ToolContext context{scope, nullptr, nullptr, nullptr, {}, nullptr, {}, {}, {}};
    context.approvals = std::make_shared<ApprovalBridge>(this, run, subagent);
    context.checkpoints = std::make_shared<RunCheckpoints>(this, run, m_session.git.checkpoints());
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
    context.sandbox = m_session.state.sandbox();
    context.extraWritableRoots = m_session.git.extraWritableRoots();
    context.cancellation = run->cancel.token();
    return context;
}

} // namespace quorlai
