/*
 * Drives one subagent as a loop of model turns and tool calls. Each turn sends a private
 * transcript to the model, runs the tool calls of the reply one after another and adds their
 * results to the transcript, until a reply asks for no tools or the step limit is reached. One
 * local card holds the progress and is written to the conversation after each change. The runner
 * may be destroyed or the run retired during an await, so both are checked before the session is
 * used again.
 */
#include "agent/session/SubagentRunner.h"

#include "agent/process/TextTruncation.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentSystemPrompt.h"
#include "agent/session/AgentTurnStream.h"
#include "agent/session/ToolCallRunner.h"

#include <QPointer>

namespace quorlai {

using namespace runtext;

namespace {

// Having no name is fine and leaves the choice to the config; only a name that finds nothing
// throws. That happens before a card exists, so a misspelt agent leaves no row behind.
std::optional<CustomAgent> namedAgent(const ProjectConfig& config, const std::optional<QString>& name) {
    std::optional<CustomAgent> agent = config.agent(name);
    if (name && !agent)
        throw ToolError::invalidArgument(QStringLiteral("agent"), QStringLiteral("no custom agent named '") +
                                                                      *name + QStringLiteral("'."));
    return agent;
}

} // namespace

SubagentRunner::SubagentRunner(Session session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

QCoro::Task<ToolOutput> SubagentRunner::run(RunPtr run, AgentRunEnvironment environment,
                                            SubagentRequest request, ToolContext context) {
    // Turns null if the runner is destroyed while this coroutine is suspended. It must be tested
    // before m_session, which would be gone too.
    QPointer<SubagentRunner> self(this);
    const std::optional<CustomAgent> agent = namedAgent(environment.config, request.agent);
    // The request's model wins over the custom agent's, which wins over the model of the run.
    const QString model =
        request.model ? *request.model : (agent && agent->model ? *agent->model : environment.model);
    // Passing false leaves out the task tool that prepareToolRegistry can add for a run.
    ToolRegistry tools = co_await m_session.tools.prepareToolRegistry(environment.config, environment.agent,
                                                                      false, environment.scope);
    if (!self || !m_session.isCurrent(run))
        throw CancelledError();
    // The set was already narrowed by the run's own agent, so this second pass can only remove
    // tools. A subagent never gets a tool from its agent's list that the run itself lacks.
    if (agent && agent->tools)
        tools = ToolCallRunner::narrowed(tools, agent);
    const QString systemPrompt = runSystemPrompt(environment.scope, environment.config, tools, agent, true);

    SubagentRun card;
    card.id = request.callId;
    card.subagentId = QStringLiteral("sub-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    card.label = request.description;
    card.agentName = agent ? std::optional(agent->name) : std::nullopt;
    card.model = model;
    // Holds the card by reference, so each call publishes its present state under the same id. It
    // goes through `this` and may only be called while the runner exists; for a retired run it
    // does nothing.
    const auto writeCard = [this, &card, run] {
        if (m_session.isCurrent(run))
            m_session.conversation.upsertTimelineItem(card.id, AgentTimelineItem{card});
    };
    writeCard();
    // The subagent sees only its prompt, not the conversation of the run that started it.
    std::vector<AgentMessage> transcript{AgentMessage::user(request.prompt)};
    QString lastText;
    QString finalText;
    bool atLimit = false;
    try {
        for (;;) {
            if (run->cancel.isCancelled())
                throw CancelledError();
            if (auto spent = m_session.budgetSpent())
                throw *spent;
            // Steps count turns begun. With a limit of 25 the 25th turn still runs its tools, and
            // the next pass stops here with the last text seen.
            if (card.steps >= stepLimit) {
                atLimit = true;
                finalText = lastText;
                break;
            }
            card.steps += 1;
            writeCard();
            AgentTurnRequest turn =
                m_session.turns.request(environment.conversationId, model, transcript, tools, systemPrompt);
            turn.subagentId = card.subagentId;
            // One id per turn keeps the streamed text of a turn in one entry, apart from the text
            // of earlier turns.
            const QString textId = newIdentifier("sub-text-");
            AgentTurnStream::TextCallback onText = [&](const QString& text) {
                card.upsertEntry(SubagentRun::TextEntry{textId, text});
                writeCard();
            };
            AgentTurnStream::UsageCallback onUsage = [&](const AgentUsage& usage) {
                card.cost += usage.turnCost;
                // Subagents stream side by side: a run total may come after a later one, and never
                // lowers the cost.
                const double runCost = m_session.runCost();
                // With 0.50 recorded, a reported total of 0.45 leaves 0.50; with no total, a turn
                // cost of 0.03 makes it 0.53.
                if (m_session.isCurrent(run))
                    m_session.setRunCost(usage.runCost ? std::max(runCost, *usage.runCost)
                                                       : runCost + usage.turnCost);
                writeCard();
            };
            auto pending =
                m_session.turns.stream(run, std::move(turn), std::move(onText), std::move(onUsage));
            auto reply = co_await std::move(pending);
            if (!self || !m_session.isCurrent(run))
                throw CancelledError();
            transcript.push_back(AgentMessage{
                QStringLiteral("assistant"), reply.first,
                reply.second.empty() ? std::nullopt : std::optional(reply.second), std::nullopt});
            // A reply without tool calls is the final one. If it is empty too, the text of an
            // earlier turn stands in.
            if (reply.second.empty()) {
                finalText = reply.first.isEmpty() ? lastText : reply.first;
                break;
            }
            std::vector<std::optional<ToolResult>> results(reply.second.size());
            for (std::size_t i = 0; i < reply.second.size(); ++i) {
                if (run->cancel.isCancelled())
                    break;
                ToolCallRunner::HookCallback onHook = [&](const HookOutcome& outcome) {
                    card.upsertEntry(HookRunRecord::fromOutcome(outcome));
                    writeCard();
                };
                ToolCallRunner::InvocationCallback onInvocation = [&](const ToolInvocation& invocation) {
                    card.upsertEntry(invocation);
                    writeCard();
                };
                auto call =
                    m_session.tools.executeToolCall(run, reply.second[i], tools, environment.hooks, context,
                                                    std::move(onHook), std::move(onInvocation));
                ToolResult result = co_await std::move(call);
                results[i] = std::move(result);
                if (!self)
                    throw CancelledError();
            }
            // A call skipped by a stop gets an error result, so each call in the assistant message
            // has its answer.
            for (std::size_t i = 0; i < reply.second.size(); ++i) {
                const ToolResult result = results[i].value_or(
                    ToolResult{reply.second[i].id, reply.second[i].name, notRunStopped, true});
                transcript.push_back(
                    AgentMessage{QStringLiteral("tool"), result.content, std::nullopt, result});
            }
            co_await m_session.publishEdits(run);
            if (!self)
                throw CancelledError();
            if (run->cancel.isCancelled())
                throw CancelledError();
            // Reached only by turns that called tools, so this is the latest non-empty text that
            // came with a call.
            if (!reply.first.isEmpty())
                lastText = reply.first;
        }
    } catch (...) {
        // Kept so that it can be rethrown here to learn its type and still be described further
        // down.
        const auto error = std::current_exception();
        bool cancelled = false;
        try {
            std::rethrow_exception(error);
        } catch (const CancelledError&) {
            cancelled = true;
        } catch (...) {
        }
        if (self) {
            card.status = ToolInvocation::Status::failed;
            card.result = cancelled ? QStringLiteral("Stopped.") : describe(error);
            writeCard();
        }
        // A stop passes on unchanged, while any other error becomes a ToolError that names the
        // subagent.
        if (cancelled)
            throw;
        throw ToolError::failed(QStringLiteral("Subagent \u201C") + request.description +
                                QStringLiteral("\u201D failed: ") + describe(error));
    }
    // Stopping at the step limit also counts as success; the report's header tells the model about
    // the limit.
    card.status = ToolInvocation::Status::succeeded;
    card.result =
        finalText.isEmpty() ? QStringLiteral("(The subagent finished without a final message.)") : finalText;
    writeCard();
    co_return report(card, request.description, finalText, atLimit);
}

// Three steps costing 0.127 give a header ending in "3 steps, 0.13 credits]".
ToolOutput SubagentRunner::report(const SubagentRun& card, const QString& description,
                                  const QString& finalText, bool atLimit) {
    const QString cost = QString::asprintf("%.2f", card.cost);
    QString header = QStringLiteral("[Subagent \u201C") + description + QStringLiteral("\u201D: ") +
                     QString::number(card.steps) + QStringLiteral(" step") +
                     (card.steps == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(", ") + cost +
                     QStringLiteral(" credits");
    if (atLimit)
        header += QStringLiteral(", stopped at the %1-step limit").arg(stepLimit);
    header += QStringLiteral("]");
    QString body = finalText.isEmpty() ? QStringLiteral("(no final message)") : finalText;
    // The limit is in UTF-8 bytes, not characters: 15000 two-byte characters make 30000 bytes and
    // are cut. The header and the truncation note come on top of it.
    if (body.toUtf8().size() > 20480)
        body = truncatedToUTF8Bytes(body, 20480) + QStringLiteral("\n\u2026 report truncated at 20 KB.");
    ToolOutput output;
    output.content = header + QStringLiteral("\n") + body;
    output.summary =
        QString::number(card.steps) + QStringLiteral(" steps \u00B7 ") + cost + QStringLiteral(" credits");
    return output;
}

} // namespace quorlai
