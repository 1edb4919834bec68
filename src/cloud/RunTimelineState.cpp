/*
 * Folds a run's numbered events into the timeline a screen shows: a growing list of items plus a
 * summary of plan, approval, usage, pull request and status. Callers go through reduce, apply or
 * append, which all end in fold, where the event type picks the change. Most events add an item,
 * but tool results and approval decisions complete an earlier one, found through the two position
 * maps. Those maps hold indexes into `items`, so items must not be removed or reordered between
 * folds.
 */
#include "cloud/RunTimelineState.h"

#include "base/NumberText.h"

#include <algorithm>

namespace quorlai {
namespace {

// Reads the payload only when it is an object.
class Payload {
public:
    // Keeps a pointer into the value, which must outlive this object.
    explicit Payload(const JSONValue& value) : m_object(value.object()) {}

    const JSONValue* get(const char* key) const {
        if (!m_object)
            return nullptr;
        const auto found = m_object->find(QString::fromLatin1(key));
        return found == m_object->end() ? nullptr : &found->second;
    }
    std::optional<QString> text(const char* key) const {
        const JSONValue* value = get(key);
        return value ? value->stringValue() : std::nullopt;
    }
    QString text(const char* key, const QString& fallback) const { return text(key).value_or(fallback); }
    std::optional<qint64> integer(const char* key) const {
        const JSONValue* value = get(key);
        return value ? value->intValue() : std::nullopt;
    }
    bool flag(const char* key) const {
        const JSONValue* value = get(key);
        return value && value->boolValue().value_or(false);
    }
    // Accepts a number or a text holding one, so 1.5 and "1.5" both give 1.5; anything else counts
    // as 0.
    double credits(const char* key) const {
        const JSONValue* value = get(key);
        if (!value)
            return 0;
        if (auto number = value->number())
            return *number;
        if (const QString* text = value->string())
            return number::parseDouble(*text).value_or(0);
        return 0;
    }
    RunStatus status() const {
        const auto raw = text("status");
        return raw ? runStatusFromRaw(*raw).value_or(RunStatus::unknown) : RunStatus::unknown;
    }

private:
    const JSONValue::Object* m_object;
};

} // namespace

// The prefixes are picked by the variant's index and must keep the order of its alternatives. A
// ToolItem is index 2, so with seq 7 it becomes "tool-7". Ids are unique because an event adds at
// most one item and no seq is folded twice.
QString TimelineItem::id() const {
    static constexpr const char* prefixes[] = {"assistant-", "user-", "tool-", "status-",
                                               "approval-",  "pr-",   "error-", "done-"};
    return QString::fromLatin1(prefixes[value.index()]) + QString::number(seq());
}

qint64 TimelineItem::seq() const {
    return std::visit([](const auto& item) { return item.seq; }, value);
}

RunTimelineState RunTimelineState::reduce(RunTimelineState state, const RunEvent& event) {
    TimelineDelta delta;
    state.fold(event, delta);
    return state;
}

RunTimelineState RunTimelineState::apply(RunTimelineState state, std::vector<RunEvent> events) {
    state.append(std::move(events));
    return state;
}

// The returned delta describes the batch as a whole, measured against the items present before it.
TimelineDelta RunTimelineState::append(std::vector<RunEvent> events) {
    TimelineDelta delta;
    delta.appendedFrom = items.size();
    // fold drops whatever is at or below lastSeq, so folding 5 before 4 would lose 4. Of two
    // events with the same seq, the one that came first in the batch wins.
    std::stable_sort(events.begin(), events.end(), [](const RunEvent& a, const RunEvent& b) { return a.seq < b.seq; });
    for (const RunEvent& event : events)
        fold(event, delta);
    return delta;
}

void RunTimelineState::fold(const RunEvent& event, TimelineDelta& delta) {
    if (event.seq <= lastSeq)
        return;
    // Moves on even for an event type that is not handled below, so such an event is not folded
    // again.
    lastSeq = event.seq;
    delta.folded = true;
    const Payload payload(event.payload);
    const qint64 seq = event.seq;
    const QString& type = event.type;
    auto add = [&](auto item) { items.push_back(TimelineItem{std::move(item)}); };
    // Items added in this batch are already covered by appendedFrom, so only older ones are
    // listed. An approval resolved twice in one batch is listed twice.
    auto changed = [&](std::size_t index) {
        if (index < delta.appendedFrom)
            delta.updated.push_back(index);
    };
    // Records the approval waiting at this moment, so it must run before pendingApproval is
    // cleared.
    auto setStatus = [&](RunStatus next) {
        status = next;
        delta.statusSteps.push_back({next, event.createdAt,
                                     pendingApproval ? std::optional(pendingApproval->title) : std::nullopt});
        delta.summaryChanged = true;
    };

    if (type == u"status") {
        const RunStatus next = payload.status();
        setStatus(next);
        add(TimelineItem::Status{seq, next});
        // A status that is not terminal reopens a finished run, but a terminal one does not finish
        // it: only a "done" event sets this to true.
        done = done && isTerminal(next);
        if (isTerminal(next))
            pendingApproval.reset();
    } else if (type == u"assistant") {
        const QString text = payload.text("text", {});
        // Blank text adds no item; other text is stored untrimmed.
        if (!text.trimmed().isEmpty())
            add(TimelineItem::Assistant{seq, text});
    } else if (type == u"user_message") {
        add(TimelineItem::UserMessage{seq, payload.text("content", {})});
    } else if (type == u"tool_call") {
        const QString callId = payload.text("id", {});
        // This is the index the item gets from the add below, so it must be noted first. A call
        // without an id is not tracked, since no result could be matched to it.
        if (!callId.isEmpty())
            m_openCalls[callId].push_back(items.size());
        add(TimelineItem::ToolItem{seq, callId, payload.text("name", QStringLiteral("tool")), payload.text("summary"),
                                   std::nullopt});
    } else if (type == u"tool_result") {
        const QString callId = payload.text("id", {});
        TimelineItem::ToolResult result{payload.flag("isError"), payload.text("summary"), payload.text("content")};
        // The newest call of that id still waiting for its result takes it.
        const auto open = callId.isEmpty() ? m_openCalls.end() : m_openCalls.find(callId);
        // With calls at items 3 and 7 under one id, the first result goes to 7 and the next to 3.
        if (open != m_openCalls.end() && !open->empty()) {
            const std::size_t index = open->back();
            open->pop_back();
            if (open->empty())
                m_openCalls.erase(open);
            std::get<TimelineItem::ToolItem>(items[index].value).result = std::move(result);
            changed(index);
        } else {
            // A result without a waiting call gets an item of its own, so it still shows.
            add(TimelineItem::ToolItem{seq, callId, payload.text("name", QStringLiteral("tool")), payload.text("summary"),
                                       std::move(result)});
        }
    } else if (type == u"plan") {
        // Each plan event replaces the whole plan; one without a task list leaves it empty.
        plan.clear();
        const JSONValue* tasks = payload.get("tasks");
        if (const JSONValue::Array* list = tasks ? tasks->array() : nullptr) {
            for (qsizetype i = 0; i < qsizetype(list->size()); ++i) {
                const Payload task((*list)[i]);
                plan.push_back(PlanTask{i, task.text("title", {}), task.text("status", QStringLiteral("pending"))});
            }
        }
        delta.summaryChanged = true;
    } else if (type == u"approval_requested") {
        PendingApproval approval{payload.text("approvalId", {}), payload.text("kind", QStringLiteral("command")),
                                 payload.text("title", {}), payload.text("detail")};
        // A repeated approval id overwrites the earlier position, so a decision goes to the newest
        // item.
        m_approvalItems.insert(approval.id, items.size());
        add(TimelineItem::ApprovalItem{seq, approval.id, approval.kind, approval.title, approval.detail, std::nullopt});
        // Moved only after the item has copied its fields.
        pendingApproval = std::move(approval);
        delta.summaryChanged = true;
    } else if (type == u"approval_resolved") {
        const QString approvalId = payload.text("approvalId", {});
        // The position is kept after a decision, so a later one for the same id replaces it.
        if (const auto found = m_approvalItems.constFind(approvalId); found != m_approvalItems.cend()) {
            std::get<TimelineItem::ApprovalItem>(items[*found].value).decision = payload.text("decision");
            changed(*found);
        }
        // Resolving an older approval leaves a newer one waiting.
        if (pendingApproval && pendingApproval->id == approvalId) {
            pendingApproval.reset();
            delta.summaryChanged = true;
        }
    } else if (type == u"usage") {
        // The figures replace the earlier ones and are not added to them.
        usage = RunUsage{payload.credits("modelCredits"), payload.credits("computeCredits"),
                         payload.credits("totalCredits")};
        delta.summaryChanged = true;
    } else if (type == u"pr") {
        const QString url = payload.text("prUrl", {});
        if (!url.isEmpty()) {
            prUrl = url;
            // An event without a number clears the one stored before, so the number always belongs
            // to the current URL.
            prNumber = payload.integer("prNumber");
            add(TimelineItem::PullRequest{seq, url, prNumber});
            delta.summaryChanged = true;
        }
    } else if (type == u"error") {
        add(TimelineItem::Error{seq, payload.text("message", QStringLiteral("Something went wrong.")),
                                payload.text("code")});
    } else if (type == u"done") {
        const RunStatus next = payload.status();
        done = true;
        // An unknown status leaves the last known one in place, though the Done item below still
        // records it as unknown.
        if (next != RunStatus::unknown)
            setStatus(next);
        // Cleared after setStatus, which still needs the approval's title for its step.
        pendingApproval.reset();
        add(TimelineItem::Done{seq, next});
        delta.summaryChanged = true;
    }
}

} // namespace quorlai
