#pragma once

#include <QString>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorlai {

// The state of a cloud run. `unknown` stands for any status this client does not know.
enum class RunStatus { queued, provisioning, running, awaitingApproval, succeeded, failed, stopped, budgetExceeded, unknown };

inline constexpr std::array allRunStatuses{RunStatus::queued,      RunStatus::provisioning, RunStatus::running,
                                           RunStatus::awaitingApproval, RunStatus::succeeded, RunStatus::failed,
                                           RunStatus::stopped,     RunStatus::budgetExceeded, RunStatus::unknown};

QString rawValue(RunStatus status);
// Exact, case-sensitive match of a raw value.
std::optional<RunStatus> runStatusFromRaw(const QString& raw);
// Never fails: anything that is not a known raw value reads as `unknown`.
RunStatus runStatusFromJson(const nlohmann::json& value);
// Still in progress.
bool isActive(RunStatus status);
// Ended; `unknown` is neither active nor terminal.
bool isTerminal(RunStatus status);

// How much a new run may do without asking.
enum class CloudPermissionMode { fullAuto, ask };

inline constexpr std::array allCloudPermissionModes{CloudPermissionMode::fullAuto, CloudPermissionMode::ask};

QString rawValue(CloudPermissionMode mode);
std::optional<CloudPermissionMode> cloudPermissionModeFromRaw(const QString& raw);

} // namespace quorlai
