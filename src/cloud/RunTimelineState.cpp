#include "cloud/RunTimelineState.h"

#include "base/NumberText.h"

#include <algorithm>

namespace quorlai {
namespace {

// Reads the payload only when it is an object.
class Payload {
public:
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

template <typename T> T* newest(std::vector<TimelineItem>& items, auto&& matches) {
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (auto* item = std::get_if<T>(&it->value); item && matches(*item))
            return item;
    return nullptr;
}

} // namespace

QString TimelineItem::id() const {
    static constexpr const char* prefixes[] = {"assistant-", "user-", "tool-", "status-",
                                               "approval-",  "pr-",   "error-", "done-"};
    return QString::fromLatin1(prefixes[value.index()]) + QString::number(seq());
}

qint64 TimelineItem::seq() const {
    return std::visit([](const auto& item) { return item.seq; }, value);
}

RunTimelineState RunTimelineState::reduce(RunTimelineState state, const RunEvent& event) {
    if (event.seq <= state.lastSeq)
        return state;
    state.lastSeq = event.seq;
    const Payload payload(event.payload);
    const qint64 seq = event.seq;
    const QString& type = event.type;
    auto append = [&](auto item) { state.items.push_back(TimelineItem{std::move(item)}); };

    if (type == u"status") {
        const RunStatus status = payload.status();
        state.status = status;
        append(TimelineItem::Status{seq, status});
        state.done = state.done && isTerminal(status);
        if (isTerminal(status))
            state.pendingApproval.reset();
    } else if (type == u"assistant") {
        const QString text = payload.text("text", {});
        if (!text.trimmed().isEmpty())
            append(TimelineItem::Assistant{seq, text});
    } else if (type == u"user_message") {
        append(TimelineItem::UserMessage{seq, payload.text("content", {})});
    } else if (type == u"tool_call") {
        append(TimelineItem::ToolItem{seq, payload.text("id", {}), payload.text("name", QStringLiteral("tool")),
                                      payload.text("summary"), std::nullopt});
    } else if (type == u"tool_result") {
        const QString callId = payload.text("id", {});
        TimelineItem::ToolResult result{payload.flag("isError"), payload.text("summary"), payload.text("content")};
        auto* call = callId.isEmpty() ? nullptr : newest<TimelineItem::ToolItem>(state.items, [&](const auto& item) {
            return item.callId == callId && !item.result;
        });
        if (call)
            call->result = std::move(result);
        else
            append(TimelineItem::ToolItem{seq, callId, payload.text("name", QStringLiteral("tool")),
                                          payload.text("summary"), std::move(result)});
    } else if (type == u"plan") {
        state.plan.clear();
        const JSONValue* tasks = payload.get("tasks");
        if (const JSONValue::Array* list = tasks ? tasks->array() : nullptr) {
            for (qsizetype i = 0; i < qsizetype(list->size()); ++i) {
                const Payload task((*list)[i]);
                state.plan.push_back(PlanTask{i, task.text("title", {}), task.text("status", QStringLiteral("pending"))});
            }
        }
    } else if (type == u"approval_requested") {
        PendingApproval approval{payload.text("approvalId", {}), payload.text("kind", QStringLiteral("command")),
                                 payload.text("title", {}), payload.text("detail")};
        append(TimelineItem::ApprovalItem{seq, approval.id, approval.kind, approval.title, approval.detail,
                                          std::nullopt});
        state.pendingApproval = std::move(approval);
    } else if (type == u"approval_resolved") {
        const QString approvalId = payload.text("approvalId", {});
        if (auto* item = newest<TimelineItem::ApprovalItem>(
                state.items, [&](const auto& candidate) { return candidate.approvalId == approvalId; }))
            item->decision = payload.text("decision");
        if (state.pendingApproval && state.pendingApproval->id == approvalId)
            state.pendingApproval.reset();
    } else if (type == u"usage") {
        state.usage = RunUsage{payload.credits("modelCredits"), payload.credits("computeCredits"),
                               payload.credits("totalCredits")};
    } else if (type == u"pr") {
        const QString url = payload.text("prUrl", {});
        if (!url.isEmpty()) {
            state.prUrl = url;
            state.prNumber = payload.integer("prNumber");
            append(TimelineItem::PullRequest{seq, url, state.prNumber});
        }
    } else if (type == u"error") {
        append(TimelineItem::Error{seq, payload.text("message", QStringLiteral("Something went wrong.")),
                                   payload.text("code")});
    } else if (type == u"done") {
        const RunStatus status = payload.status();
        state.done = true;
        if (status != RunStatus::unknown)
            state.status = status;
        state.pendingApproval.reset();
        append(TimelineItem::Done{seq, status});
    }
    return state;
}

RunTimelineState RunTimelineState::apply(RunTimelineState state, std::vector<RunEvent> events) {
    std::stable_sort(events.begin(), events.end(), [](const RunEvent& a, const RunEvent& b) { return a.seq < b.seq; });
    for (const RunEvent& event : events)
        state = reduce(std::move(state), event);
    return state;
}

} // namespace quorlai
