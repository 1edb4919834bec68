#pragma once

#include "agent/tools/AgentTask.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

// Where a session's run stands; saved as its text.
enum class AgentRunStatus { idle, running, succeeded, failed, stopped };

QString textValue(AgentRunStatus status);
// Exact, case-sensitive match of a stored text.
std::optional<AgentRunStatus> agentRunStatusFromText(const QString& text);

// The badge of one session or of a group; never saved, always derived from live state.
enum class AgentStatusBadge { running, needsAttention, succeeded, failed, stopped };

// The badge of highest priority (needs attention, failed, running, stopped, succeeded); none for an
// empty list.
std::optional<AgentStatusBadge> combined(const std::vector<AgentStatusBadge>& badges);

// Exact match of "pending", "in_progress" or "completed".
std::optional<AgentTask::State> agentTaskStateFromText(const QString& text);

// {"id": 2, "title": "…", "state": "in_progress"}; every key required when read.
nlohmann::json toJson(const AgentTask& task);
AgentTask agentTaskFromJson(const nlohmann::json& json);

} // namespace quorlai
