/*
 * Keeps a session's timeline and its transcript, and turns both into a snapshot and back. A
 * message of the app's own enters the transcript and the unpersisted list, a stored reply only the
 * transcript, and markStored takes messages off the front of that list. The unpersisted messages
 * are meant to equal the transcript's tail, which save checks before it marks them. On restore,
 * running rows become failed, unanswered tool calls get an answer, and the marks rebuild the
 * unpersisted list.
 */
#include "agent/session/AgentConversation.h"

#include "agent/session/SavedList.h"
#include "base/Text.h"

#include <algorithm>

namespace quorlai {

namespace {

// Marks a saved transcript message that the service has not stored yet; other readers ignore it.
constexpr const char* unpersistedKey = "unpersisted";

// Works on its own copy and returns it. A subagent's result is kept if it already has one, and the
// calls still running inside its card fail with it.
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
            if (auto* call = std::get_if<ToolInvocation>(&entry);
                call && call->status == ToolInvocation::Status::running) {
                call->status = ToolInvocation::Status::failed;
                call->summary = QStringLiteral("Interrupted");
            }
        }
    } else if (auto* text = item.as<AgentTimelineItem::AssistantText>()) {
        text->isStreaming = false;
    }
    return item;
}

} // namespace

QString AgentConversation::titleFromPrompt(const QString& prompt) {
    // The whole prompt stays when the split gives no piece, as for an empty prompt or one made
    // only of line breaks.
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
    // A count of exactly 40 is left whole. A longer line is cut, and the second trim drops a space
    // left at the cut, before the ellipsis.
    if (text::graphemeCount(line) > 40)
        line = trimTabsAndSpaces(text::graphemePrefix(line, 40)) + QChar(0x2026);
    return line;
}

QString AgentConversation::claimRowId(const QString& callId) {
    // Call ids are unique only within one reply: a row keeps the model's id unless an earlier row of
    // the session has it, so a later call never takes over an earlier call's row or card.
    const QString rowId = callId.isEmpty() || isRowIdTaken(callId) ? newIdentifier("call-") : callId;
    // Recorded at once, so that a repeated id is noticed even before a row for it reaches the
    // timeline. Claiming "a" twice gives "a" first and a newly made id the second time.
    m_rowIds.insert(rowId);
    return rowId;
}

void AgentConversation::setTimeline(std::vector<AgentTimelineItem> timeline) {
    m_timeline = std::move(timeline);
    Q_EMIT timelineChanged();
}

void AgentConversation::appendTimelineItem(AgentTimelineItem item) {
    m_timeline.push_back(std::move(item));
    Q_EMIT timelineChanged();
}

void AgentConversation::appendNotice(const QString& text, bool isError) {
    appendTimelineItem(AgentTimelineItem{AgentTimelineItem::Notice{newIdentifier("notice-"), text, isError}});
}

// The newest row with this id is replaced in place, so it keeps its position. An equal item
// changes nothing and emits no signal; an id that is not found appends the item.
void AgentConversation::upsertTimelineItem(const QString& id, AgentTimelineItem item) {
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

int AgentConversation::toolItemCount() const {
    return static_cast<int>(
        std::count_if(m_timeline.begin(), m_timeline.end(), [](const auto& item) { return item.isTool(); }));
}

// Here `output` goes to the top-level tool rows, while a subagent card gets a fixed result that
// replaces one it already had. All changes share one signal, sent after the loop, and none is sent
// if nothing was running.
void AgentConversation::markRunningItemsStopped(const QString& output) {
    bool changed = false;
    for (auto& item : m_timeline) {
        if (auto* tool = item.as<ToolInvocation>(); tool && tool->status == ToolInvocation::Status::running) {
            tool->status = ToolInvocation::Status::failed;
            tool->summary = QStringLiteral("Stopped");
            tool->output = output;
            changed = true;
        } else if (auto* card = item.as<SubagentRun>();
                   card && card->status == ToolInvocation::Status::running) {
            card->status = ToolInvocation::Status::failed;
            card->result = QStringLiteral("Stopped.");
            for (auto& entry : card->entries) {
                if (auto* call = std::get_if<ToolInvocation>(&entry);
                    call && call->status == ToolInvocation::Status::running) {
                    call->status = ToolInvocation::Status::failed;
                    call->summary = QStringLiteral("Stopped");
                }
            }
            changed = true;
        }
    }
    if (changed)
        Q_EMIT timelineChanged();
}

void AgentConversation::appendHookRecords(const std::vector<HookOutcome>& outcomes) {
    for (const auto& outcome : outcomes)
        appendTimelineItem(AgentTimelineItem{HookRunRecord::fromOutcome(outcome)});
}

// Checks the ids already claimed, then the timeline's rows and the entries inside subagent cards,
// since a claimed id must not collide with either level.
bool AgentConversation::isRowIdTaken(const QString& id) const {
    if (m_rowIds.contains(id))
        return true;
    // Rows of a restored session were made before this object.
    return std::any_of(m_timeline.begin(), m_timeline.end(), [&](const AgentTimelineItem& item) {
        if (item.id() == id)
            return true;
        const auto* card = item.as<SubagentRun>();
        return card && std::any_of(card->entries.begin(), card->entries.end(),
                                   [&](const SubagentRun::Entry& entry) { return entryId(entry) == id; });
    });
}

bool AgentConversation::hasSubagentItem(const QString& id) const {
    return std::any_of(m_timeline.begin(), m_timeline.end(), [&](const AgentTimelineItem& item) {
        const auto* card = item.as<SubagentRun>();
        return card && card->id == id;
    });
}

// A "task" call is shown by the subagent card with the same id, so it gets no row while it runs or
// once such a card exists. One that ended without a card still gets an ordinary row.
void AgentConversation::showToolInvocation(const ToolInvocation& invocation) {
    if (invocation.name == QLatin1String("task")) {
        if (invocation.status == ToolInvocation::Status::running || hasSubagentItem(invocation.id))
            return;
    }
    upsertTimelineItem(invocation.id, AgentTimelineItem{invocation});
}

void AgentConversation::setTasks(std::vector<AgentTask> tasks) {
    if (m_tasks == tasks)
        return;
    m_tasks = std::move(tasks);
    Q_EMIT tasksChanged();
}

int AgentConversation::completedTaskCount() const {
    return static_cast<int>(std::count_if(m_tasks.begin(), m_tasks.end(), [](const AgentTask& task) {
        return task.state == AgentTask::State::completed;
    }));
}

double AgentConversation::planProgress() const {
    // An empty plan gives 0.0 instead of dividing by zero; three of four tasks completed give
    // 0.75.
    return m_tasks.empty() ? 0.0 : double(completedTaskCount()) / double(m_tasks.size());
}

// Gives each unanswered call of the last assistant message an error result holding `text`. If that
// message made three calls and one result follows it, the second and third calls are answered, in
// call order. The transcript comes back unchanged when it has no assistant message or the last one
// made no calls.
std::vector<AgentMessage> AgentConversation::closeInterruptedToolCalls(std::vector<AgentMessage> transcript,
                                                                       const QString& text) {
    auto last = std::find_if(transcript.rbegin(), transcript.rend(), [](const AgentMessage& message) {
        return message.role == QLatin1String("assistant");
    });
    if (last == transcript.rend() || !last->toolCalls || last->toolCalls->empty())
        return transcript;
    // The base of a reverse iterator lies one past the element it stands for, hence the step back.
    const std::size_t assistantIndex = std::distance(transcript.begin(), last.base()) - 1;
    // Copied, because push_back below may reallocate the transcript and would leave a reference to
    // the calls dangling.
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

void AgentConversation::appendMessage(const AgentMessage& message) {
    m_transcript.push_back(message);
    m_unpersisted.push_back(message);
}

void AgentConversation::appendStoredMessage(AgentMessage message) {
    m_transcript.push_back(std::move(message));
}

void AgentConversation::markStored(std::size_t count) {
    // The count is capped at the list's size, so a larger one empties the list instead of erasing
    // past its end.
    m_unpersisted.erase(m_unpersisted.begin(),
                        m_unpersisted.begin() + qsizetype(std::min(count, m_unpersisted.size())));
}

void AgentConversation::clearMessages() {
    m_transcript.clear();
    m_unpersisted.clear();
}

namespace {

std::vector<AgentMessage>::iterator lastPrompt(std::vector<AgentMessage>& list) {
    const auto found = std::find_if(list.rbegin(), list.rend(),
                                    [](const AgentMessage& m) { return m.role == QLatin1String("user"); });
    // Advancing the reverse iterator before taking its base lands on the prompt itself, not on the
    // message after it.
    return found == list.rend() ? list.end() : std::next(found).base();
}

} // namespace

// The two lists hold separate copies of a prompt that is not stored yet, so it has to be erased
// from each.
void AgentConversation::dropLastPrompt() {
    for (std::vector<AgentMessage>* list : {&m_transcript, &m_unpersisted})
        if (const auto found = lastPrompt(*list); found != list->end())
            list->erase(found);
}

void AgentConversation::extendLastPrompt(const QString& added) {
    const auto message = lastPrompt(m_transcript);
    if (message == m_transcript.end())
        return;
    message->content += added;
    // The pending copy takes the transcript's full text, so that the two stay equal; a difference
    // would make save leave out the marks.
    if (const auto pending = lastPrompt(m_unpersisted); pending != m_unpersisted.end())
        pending->content = message->content;
}

void AgentConversation::save(CodingSessionSnapshot& snapshot) const {
    // Items are appended to the snapshot, and the marks below index its transcript from 0, so it
    // must come in with an empty transcript.
    for (const auto& item : m_timeline)
        snapshot.timeline.push_back(toJson(item));
    for (const auto& message : m_transcript)
        snapshot.transcript.push_back(toJson(message));
    // The messages not yet handed to the service for storage are the transcript's tail; they are
    // marked so that a restored session still sends them.
    const std::size_t pending = m_unpersisted.size();
    // The size test comes first, so that the step back from the end stays in range. With five
    // messages and two pending, indexes 3 and 4 are marked; if the tail differs from the pending
    // list, none is.
    if (pending <= m_transcript.size() &&
        std::equal(m_unpersisted.begin(), m_unpersisted.end(), m_transcript.end() - qsizetype(pending))) {
        for (std::size_t i = m_transcript.size() - pending; i < m_transcript.size(); ++i)
            snapshot.transcript[i][unpersistedKey] = true;
    }
}

void AgentConversation::restore(const CodingSessionSnapshot& snapshot) {
    std::vector<AgentTimelineItem> timeline;
    for (auto& item : readAll<AgentTimelineItem>(snapshot.timeline, timelineItemFromJson))
        timeline.push_back(markedInterrupted(std::move(item)));
    setTimeline(std::move(timeline));
    const std::vector<AgentMessage> saved = readAll<AgentMessage>(snapshot.transcript, agentMessageFromJson);
    // The saved list is kept beside the repaired one, as its size tells below which messages were
    // read and which were added.
    m_transcript =
        closeInterruptedToolCalls(saved, QStringLiteral("Not run: the app closed before this call."));
    // What the service has not stored yet (marked when saved) and the repair messages go with the next turn.
    m_unpersisted.clear();
    // Marks are matched to messages by position, which holds only if every saved entry was read.
    // When the sizes differ, the marks are ignored.
    if (saved.size() == snapshot.transcript.size()) {
        for (std::size_t i = 0; i < saved.size(); ++i) {
            const auto& json = snapshot.transcript[i];
            if (json.is_object() && json.value(unpersistedKey, false) == true)
                m_unpersisted.push_back(saved[i]);
        }
    }
    // The repair only appends, so everything past the saved count is a new answer that the service
    // has not seen.
    for (std::size_t i = saved.size(); i < m_transcript.size(); ++i)
        m_unpersisted.push_back(m_transcript[i]);
}

} // namespace quorlai
