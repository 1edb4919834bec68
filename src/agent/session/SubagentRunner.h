#pragma once

#include "agent/session/AgentServiceError.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/session/AgentTimelineItem.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace quorlai {

class AgentConversation;
class AgentTurnStream;
class ToolCallRunner;

// The subagents of a session's runs. Each works through a task of its own with its own transcript
// and tools, shown as one card in the run's timeline; it keeps to the run's credit budget and to its
// own step limit, and reports back to the run's model as one tool result. GUI thread only.
class SubagentRunner : public QObject {
    Q_OBJECT

public:
    using RunPtr = std::shared_ptr<AgentRunState>;

    // What the runner works with of the session it serves.
    struct Session {
        AgentConversation& conversation;
        AgentTurnStream& turns;
        ToolCallRunner& tools;
        // Whether `run` still writes the session.
        std::function<bool(const RunPtr& run)> isCurrent;
        // The error that ends the run once its cost has reached its credit budget.
        std::function<std::optional<AgentServiceError>()> budgetSpent;
        std::function<double()> runCost;
        std::function<void(double)> setRunCost;
        // Puts the edits made so far up for review; throws CancelledError once `run` is retired.
        std::function<QCoro::Task<>(RunPtr run)> publishEdits;
    };

    static constexpr int stepLimit = 25;

    explicit SubagentRunner(Session session, QObject* parent = nullptr);

    // Runs `request` for `run`, which works in `environment`; its tools get `context`. Throws ToolError
    // when the subagent cannot start or fails, CancelledError when the run is stopped.
    QCoro::Task<ToolOutput> run(RunPtr run, AgentRunEnvironment environment, SubagentRequest request,
                                ToolContext context);

private:
    // What the run's model reads of a finished subagent: a header with its steps and cost, then its
    // final message.
    static ToolOutput report(const SubagentRun& card, const QString& description, const QString& finalText,
                             bool atLimit);

    Session m_session;
};

} // namespace quorlai
