#pragma once

#include <QString>
#include <optional>

namespace quorlai {

// The status of a cloud run, in the service's order.
// TODO(cloud): moves to the cloud runs client once it exists there.
enum class RunStatus {
    queued,
    provisioning,
    running,
    awaitingApproval,
    succeeded,
    failed,
    stopped,
    budgetExceeded,
    unknown
};

// The service's text of a status: "queued", ..., "awaiting_approval", ..., "budget_exceeded", "unknown".
QString rawText(RunStatus status);

// What a cloud-run notification is made from.
struct CloudRunNotice {
    QString runId;
    RunStatus status = RunStatus::unknown;
    QString repo; // "owner/name"
    std::optional<QString> approvalTitle;
    std::optional<QString> error;
    bool hasPullRequest = false;

    friend bool operator==(const CloudRunNotice&, const CloudRunNotice&) = default;
};

} // namespace quorlai
