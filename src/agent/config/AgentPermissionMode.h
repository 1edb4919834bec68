#pragma once

#include <QString>
#include <optional>

namespace quorlai {

// How much the agent may do without asking the user.
enum class AgentPermissionMode { ask, acceptEdits, fullAuto };

// "ask", "acceptEdits" or "fullAuto", as custom agents and saved sessions write them.
QString textValue(AgentPermissionMode mode);
// Only the three exact texts above (case-sensitive) give a mode.
std::optional<AgentPermissionMode> agentPermissionModeFromText(const QString& text);

} // namespace quorlai
