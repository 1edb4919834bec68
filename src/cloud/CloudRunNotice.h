#pragma once

#include "cloud/RunStatus.h"

#include <QString>
#include <optional>

namespace quorlai {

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
