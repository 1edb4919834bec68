#pragma once

#include <QString>
#include <optional>

namespace quorlai {

// The moments of an agent session at which configured hooks run.
enum class HookEvent { sessionStart, userPromptSubmit, preToolUse, postToolUse, stop };

// "SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop": the names in the
// configuration, the hook's environment and its input.
QString wireName(HookEvent event);
std::optional<HookEvent> hookEventFromWireName(const QString& name);

// The two events that concern one tool call, whose hooks a matcher can narrow.
inline bool isToolEvent(HookEvent event) {
    return event == HookEvent::preToolUse || event == HookEvent::postToolUse;
}

} // namespace quorlai
