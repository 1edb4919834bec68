#pragma once

#include "cloud/CloudRun.h"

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

    friend bool operator==(const RunTimelineState&, const RunTimelineState&) = default;
};

} // namespace quorlai
