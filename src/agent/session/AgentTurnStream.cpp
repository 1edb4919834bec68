/*
 * Runs one model turn, from building the request to recording the reply. stream reads the events
 * and gathers text and tool calls; streamReply wraps it, mirrors the growing text into the
 * timeline and stores the finished message. Progress is kept on the shared run object, so that
 * closeStopped can settle a turn that is cut short while its coroutine is suspended. turnOpen
 * marks a turn that still has to be settled, and whichever path settles it clears the flag.
 */
#include "agent/session/AgentTurnStream.h"

#include "agent/session/AgentConversation.h"
#include "agent/session/AgentTimelineItem.h"

#include <QPointer>
#include <map>

namespace quorlai {

AgentTurnStream::AgentTurnStream(Session session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

// Needed after a suspension, since the session may have moved on to another run; throwing keeps a
// stale turn from touching the conversation.
void AgentTurnStream::checkCurrent(const RunPtr& run) const {
    if (!m_session.isCurrent(run))
        throw CancelledError();
}

AgentTurnRequest AgentTurnStream::request(qint64 conversationId, const QString& model,
                                          const std::vector<AgentMessage>& messages,
                                          const ToolRegistry& tools, const QString& systemPrompt) const {
    // Read once, so the budget, the amount spent and the run id all come from the same account
    // value.
    const RunAccount account = m_session.account();
    AgentTurnRequest request;
    request.conversationId = conversationId;
    request.model = model;
    request.messages = messages;
    request.tools = tools.schemas();
    request.toolChoice = QStringLiteral("auto");
    request.systemPrompt = systemPrompt;
    request.budgetCredits = account.budgetCredits;
    request.spentThisRun = account.spentThisRun;
    request.runId = account.runId;
    return request;
}

// The arguments are taken by value because the coroutine outlives the call that starts it.
// `received` is optional, is updated after each tool call event, and must stay valid until the
// task ends.
QCoro::Task<AgentTurnStream::Reply> AgentTurnStream::stream(RunPtr run, AgentTurnRequest request,
                                                            TextCallback onText, UsageCallback onUsage,
                                                            std::vector<ToolCall>* received) {
    QPointer<AgentTurnStream> self(this);
    QString text;
    struct Pending {
        QString id;
        QString name;
        QString arguments;
    };
    // Ordered by index, so the calls come out in the model's order even if their pieces arrive
    // interleaved.
    std::map<qint64, Pending> accumulator;
    std::vector<ToolCall> finalCalls;
    // The last non-empty list of complete calls decides; without one, the named pieces in index order.
    const auto currentCalls = [&] {
        if (!finalCalls.empty())
            return finalCalls;
        std::vector<ToolCall> calls;
        for (const auto& [index, pending] : accumulator) {
            if (!pending.name.isEmpty())
                calls.push_back(ToolCall{pending.id, pending.name, pending.arguments});
        }
        return calls;
    };
    AgentEventStream events = m_session.open(std::move(request));
    for (;;) {
        std::optional<AgentStreamEvent> event = co_await events.next(run->cancel.token());
        // The object may be destroyed during the wait, so this comes before checkCurrent, which
        // reads a member.
        if (!self)
            throw CancelledError();
        // The turn ends when the stream does, not at a Done event; Start and Done match no branch
        // below and are passed over.
        if (!event)
            break;
        checkCurrent(run);
        if (const auto* delta = std::get_if<AgentStreamEvent::Text>(&event->value)) {
            // An empty piece would otherwise make streamReply create a timeline row with no text.
            if (delta->delta.isEmpty())
                continue;
            text += delta->delta;
            // The callback gets the whole text so far: pieces "Hel" and "lo" give "Hel", then
            // "Hello".
            onText(text);
        } else if (const auto* piece = std::get_if<AgentStreamEvent::ToolCallDelta>(&event->value)) {
            auto it = accumulator.find(piece->index);
            // Arguments start empty even if this first piece has some, because the shared step
            // below appends them; setting them here too would double them.
            if (it == accumulator.end())
                it = accumulator
                         .emplace(piece->index,
                                  Pending{piece->id.value_or(QString()), piece->name.value_or(QString()), {}})
                         .first;
            // Later pieces often carry only arguments, so an absent or empty id or name leaves the
            // known one in place. For index 0, a piece with id "a", name "grep" and arguments "{"
            // followed by a piece with only "}" gives call "a" to grep with "{}".
            if (piece->id && !piece->id->isEmpty())
                it->second.id = *piece->id;
            if (piece->name && !piece->name->isEmpty())
                it->second.name = *piece->name;
            if (piece->argumentsDelta)
                it->second.arguments += *piece->argumentsDelta;
            if (received)
                *received = currentCalls();
        } else if (const auto* calls = std::get_if<AgentStreamEvent::ToolCalls>(&event->value)) {
            // A complete list replaces the one before it and is not added to it.
            finalCalls = calls->calls;
            if (received)
                *received = currentCalls();
        } else if (const auto* usage = std::get_if<AgentUsage>(&event->value)) {
            onUsage(*usage);
        } else if (const auto* failure = std::get_if<AgentStreamEvent::Failure>(&event->value)) {
            // The text gathered here is lost with the exception, but streamReply still has it in
            // the run's streamingText.
            throw AgentServiceError::transport(failure->message);
        }
    }
    co_return Reply(text, currentCalls());
}

QCoro::Task<AgentTurnStream::Reply> AgentTurnStream::streamReply(RunPtr run, AgentTurnRequest request,
                                                                 UsageCallback onUsage) {
    QPointer<AgentTurnStream> self(this);
    const QString itemId = newIdentifier("assistant-");
    bool created = false;
    // `created` is captured by reference, which holds because this coroutine's frame stays alive
    // while it awaits the turn. The row is added with the first text and replaced afterwards, so a
    // reply of tool calls alone leaves no empty row.
    TextCallback onText = [this, run, itemId, &created](const QString& text) {
        run->streamingItemId = itemId;
        run->streamingText = text;
        const AgentTimelineItem item{AgentTimelineItem::AssistantText{itemId, text, true}};
        if (!created) {
            created = true;
            m_session.conversation.appendTimelineItem(item);
        } else {
            m_session.conversation.upsertTimelineItem(itemId, item);
        }
    };
    // The run's fields are set before stream is called, because a QCoro task starts running at
    // once. The count must also be read before the request is moved away.
    run->turnOpen = true;
    run->sentUnpersisted = request.persistMessages ? request.persistMessages->size() : 0;
    run->turnCalls.clear();
    auto turn = stream(run, std::move(request), std::move(onText), std::move(onUsage), &run->turnCalls);
    Reply reply;
    try {
        reply = co_await std::move(turn);
    } catch (...) {
        // A failed turn keeps its unstored messages for the next request.
        run->turnOpen = false;
        // Its reply ends where it broke off (a Stop has closed the row already).
        if (self && created && m_session.isCurrent(run))
            m_session.conversation.upsertTimelineItem(
                itemId,
                AgentTimelineItem{AgentTimelineItem::AssistantText{itemId, run->streamingText, false}});
        // Cleared only after the row is closed, which reads the text from here.
        run->streamingItemId.reset();
        run->streamingText.clear();
        throw;
    }
    checkCurrent(run);
    run->turnOpen = false;
    run->turnCalls.clear();
    run->streamingItemId.reset();
    run->streamingText.clear();
    // Writes the row a last time with streaming off, and only if some text had created it.
    if (created)
        m_session.conversation.upsertTimelineItem(
            itemId, AgentTimelineItem{AgentTimelineItem::AssistantText{itemId, reply.first, false}});
    m_session.conversation.appendStoredMessage(
        AgentMessage{QStringLiteral("assistant"), reply.first,
                     reply.second.empty() ? std::nullopt : std::optional(reply.second), std::nullopt});
    co_return reply;
}

// Settles a turn that was stopped midway and returns the calls received so far to the caller.
// Their arguments may break off in the middle, as they are copied after each piece.
std::vector<ToolCall> AgentTurnStream::closeStopped(const RunPtr& run) {
    // Clearing the flag while testing it makes a second call, or a call after the turn has ended,
    // do nothing and return no calls.
    if (!std::exchange(run->turnOpen, false))
        return {};
    AgentConversation& conversation = m_session.conversation;
    // The stopped request reached the service with these messages; sending them again would store
    // them twice.
    conversation.markStored(run->sentUnpersisted);
    // The id is set with the first text, so without text there is no row to close.
    if (const auto id = std::exchange(run->streamingItemId, std::nullopt))
        conversation.upsertTimelineItem(
            *id, AgentTimelineItem{AgentTimelineItem::AssistantText{*id, run->streamingText, false}});
    // The reply as far as it came, with the calls received so far.
    std::vector<ToolCall> calls = std::exchange(run->turnCalls, {});
    // A turn stopped before any text or call arrived adds no assistant message.
    if (!run->streamingText.isEmpty() || !calls.empty())
        conversation.appendStoredMessage(AgentMessage{QStringLiteral("assistant"), run->streamingText,
                                                      calls.empty() ? std::nullopt : std::optional(calls),
                                                      std::nullopt});
    run->streamingText.clear();
    return calls;
}

} // namespace quorlai
