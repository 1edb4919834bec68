/*
 * Converts run statuses and permission modes to and from their raw text, and sorts statuses into
 * active and ended. The rawValue functions hold the only spelling of each value; the reverse
 * lookups search the lists in the header through them, so a value missing from its list cannot be
 * read back.
 */
#include "cloud/RunStatus.h"

namespace quorlai {

QString rawValue(RunStatus status) {
    switch (status) {
    case RunStatus::queued: return QStringLiteral("queued");
    case RunStatus::provisioning: return QStringLiteral("provisioning");
    case RunStatus::running: return QStringLiteral("running");
    case RunStatus::awaitingApproval: return QStringLiteral("awaiting_approval");
    case RunStatus::succeeded: return QStringLiteral("succeeded");
    case RunStatus::failed: return QStringLiteral("failed");
    case RunStatus::stopped: return QStringLiteral("stopped");
    case RunStatus::budgetExceeded: return QStringLiteral("budget_exceeded");
    // Shares the return below, which also covers a value outside the enum. Without a default case,
    // compilers can warn when a new status is not handled here.
    case RunStatus::unknown: break;
    }
    return QStringLiteral("unknown");
}

// The text "unknown" is itself a match, so an empty result means that the text is not in the list
// at all.
std::optional<RunStatus> runStatusFromRaw(const QString& raw) {
    for (RunStatus status : allRunStatuses)
        if (rawValue(status) == raw)
            return status;
    return std::nullopt;
}

// "paused", a number and null all read as `unknown`.
RunStatus runStatusFromJson(const nlohmann::json& value) {
    if (!value.is_string())
        return RunStatus::unknown;
    return runStatusFromRaw(QString::fromStdString(value.get<std::string>())).value_or(RunStatus::unknown);
}

// A new status must be added here or in isTerminal, or it will count as neither.
bool isActive(RunStatus status) {
    return status == RunStatus::queued || status == RunStatus::provisioning || status == RunStatus::running ||
           status == RunStatus::awaitingApproval;
}

bool isTerminal(RunStatus status) {
    return status == RunStatus::succeeded || status == RunStatus::failed || status == RunStatus::stopped ||
           status == RunStatus::budgetExceeded;
}

QString rawValue(CloudPermissionMode mode) {
    return mode == CloudPermissionMode::ask ? QStringLiteral("ask") : QStringLiteral("fullAuto");
}

std::optional<CloudPermissionMode> cloudPermissionModeFromRaw(const QString& raw) {
    for (CloudPermissionMode mode : allCloudPermissionModes)
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

} // namespace quorlai
