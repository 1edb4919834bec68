/*
 * Turns a run status into its lowercase text form, with words joined by underscores:
 * awaitingApproval gives awaiting_approval.
 */
#include "app/CloudRunNotice.h"

namespace quorlai {

QString rawText(RunStatus status) {
    switch (status) {
    case RunStatus::queued:
        return QStringLiteral("queued");
    case RunStatus::provisioning:
        return QStringLiteral("provisioning");
    case RunStatus::running:
        return QStringLiteral("running");
    case RunStatus::awaitingApproval:
        return QStringLiteral("awaiting_approval");
    case RunStatus::succeeded:
        return QStringLiteral("succeeded");
    case RunStatus::failed:
        return QStringLiteral("failed");
    case RunStatus::stopped:
        return QStringLiteral("stopped");
    case RunStatus::budgetExceeded:
        return QStringLiteral("budget_exceeded");
    // Leaves the switch instead of returning, so a value outside the listed ones also ends at
    // "unknown".
    case RunStatus::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace quorlai
