#pragma once

#include "agent/session/AgentService.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/tools/ToolRegistry.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorlai {

class AgentConversation;

// One model turn of a run: its request, the reply as it streams in (text, tool calls, usage), and
// for the main run the reply's place in the conversation. GUI thread only.
class AgentTurnStream : public QObject {
    Q_OBJECT

public:
    using RunPtr = std::shared_ptr<AgentRunState>;
    // The reply's text and the tool calls it asks for, in order.
    using Reply = std::pair<QString, std::vector<ToolCall>>;
    using TextCallback = std::function<void(const QString&)>;
    using UsageCallback = std::function<void(const AgentUsage&)>;

    // What every turn tells the service of its run.
    struct RunAccount {
        std::optional<double> budgetCredits;
        double spentThisRun = 0;
        QString runId;
    };

    // What the stream works with of the session it serves.
    struct Session {
        AgentConversation& conversation;
        // Starts one turn at the service.
        std::function<AgentEventStream(AgentTurnRequest)> open;
        // Whether `run` still writes the session.
        std::function<bool(const RunPtr& run)> isCurrent;
        std::function<RunAccount()> account;
    };

    explicit AgentTurnStream(Session session, QObject* parent = nullptr);

    // The fields every turn of a run or a subagent shares.
    AgentTurnRequest request(qint64 conversationId, const QString& model,
                             const std::vector<AgentMessage>& messages, const ToolRegistry& tools,
                             const QString& systemPrompt) const;
    // Reads one turn to its end. `received`, when given, holds the tool calls received so far while
    // the turn streams. Throws the turn's failure, or CancelledError once `run` is retired.
    QCoro::Task<Reply> stream(RunPtr run, AgentTurnRequest request, TextCallback onText,
                              UsageCallback onUsage, std::vector<ToolCall>* received = nullptr);
    // The main run's turn: its text streams into the timeline, and the complete reply joins the
    // transcript. A failed turn keeps its unstored messages for the next request.
    QCoro::Task<Reply> streamReply(RunPtr run, AgentTurnRequest request, UsageCallback onUsage);
    // A Stop while `run`'s reply streams: the reply as far as it came closes its row and joins the
    // transcript. Returns the calls it had received, which still need their answers.
    std::vector<ToolCall> closeStopped(const RunPtr& run);

private:
    void checkCurrent(const RunPtr& run) const;

    Session m_session;
};

} // namespace quorlai
