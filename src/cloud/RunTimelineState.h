#pragma once

#include "cloud/CloudRun.h"

#include <QHash>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

namespace quorlai {

// One visible entry of a run's timeline; `seq` is the event that created it, so ids never change.
struct TimelineItem {
    struct Assistant {
        qint64 seq = 0;
        QString text;
        friend bool operator==(const Assistant&, const Assistant&) = default;
    };
    struct UserMessage {
        qint64 seq = 0;
        QString content;
        friend bool operator==(const UserMessage&, const UserMessage&) = default;
    };
    struct ToolResult {
        bool isError = false;
        std::optional<QString> summary;
        std::optional<QString> content;
        friend bool operator==(const ToolResult&, const ToolResult&) = default;
    };
    struct ToolItem {
        qint64 seq = 0;
        QString callId;
        QString name;
        std::optional<QString> summary;
        std::optional<ToolResult> result;
        friend bool operator==(const ToolItem&, const ToolItem&) = default;
    };
    struct Status {
        qint64 seq = 0;
        RunStatus status = RunStatus::unknown;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct ApprovalItem {
        qint64 seq = 0;
        QString approvalId;
        QString kind;
        QString title;
        std::optional<QString> detail;
        std::optional<QString> decision;
        friend bool operator==(const ApprovalItem&, const ApprovalItem&) = default;
    };
    struct PullRequest {
        qint64 seq = 0;
        QString url;
        std::optional<qint64> number;
        friend bool operator==(const PullRequest&, const PullRequest&) = default;
    };
    struct Error {
        qint64 seq = 0;
        QString message;
        std::optional<QString> code;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Done {
        qint64 seq = 0;
        RunStatus status = RunStatus::unknown;
        friend bool operator==(const Done&, const Done&) = default;
    };

    std::variant<Assistant, UserMessage, ToolItem, Status, ApprovalItem, PullRequest, Error, Done> value;

    // "assistant-3", "tool-7", ...
    QString id() const;
    qint64 seq() const;
    friend bool operator==(const TimelineItem&, const TimelineItem&) = default;
};

// What folding events changed, so a screen can touch only that.
struct TimelineDelta {
    // Items from this index on were appended.
    std::size_t appendedFrom = 0;
    // Earlier items that changed in place (a tool call that got its result, an approval its decision).
    std::vector<std::size_t> updated;
    // The plan, the pending approval, usage, the pull request, the status or `done` changed.
    bool summaryChanged = false;
    // Each status the events set, in order, with the event's creation time and the approval waiting then.
    struct StatusStep {
        RunStatus status = RunStatus::unknown;
        std::optional<QString> createdAt;
        std::optional<QString> approvalTitle;
    };
    std::vector<StatusStep> statusSteps;
    // Whether an event went past lastSeq at all.
    bool folded = false;
};

// A run's timeline folded from its numbered events. Pure: the same events always give the same state.
struct RunTimelineState {
    std::vector<TimelineItem> items;
    std::vector<PlanTask> plan;
    std::optional<PendingApproval> pendingApproval;
    std::optional<RunUsage> usage;
    std::optional<QString> prUrl;
    std::optional<qint64> prNumber;
    std::optional<RunStatus> status;
    bool done = false;
    qint64 lastSeq = 0;

    // An event at or below lastSeq is ignored.
    static RunTimelineState reduce(RunTimelineState state, const RunEvent& event);
    // Sorts the batch by seq (stable) and folds it.
    static RunTimelineState apply(RunTimelineState state, std::vector<RunEvent> events);
    // The same fold in place: a long run costs each event only its own work, never a copy of the whole.
    TimelineDelta append(std::vector<RunEvent> events);

    friend bool operator==(const RunTimelineState& a, const RunTimelineState& b) {
        return a.items == b.items && a.plan == b.plan && a.pendingApproval == b.pendingApproval &&
               a.usage == b.usage && a.prUrl == b.prUrl && a.prNumber == b.prNumber && a.status == b.status &&
               a.done == b.done && a.lastSeq == b.lastSeq;
    }

private:
    void fold(const RunEvent& event, TimelineDelta& delta);

    // Positions of tool calls still waiting for their result, by call id, oldest first; and of the newest
    // approval item for each approval id. Both follow from `items`.
    QHash<QString, std::vector<std::size_t>> m_openCalls;
    QHash<QString, std::size_t> m_approvalItems;
};

} // namespace quorlai
