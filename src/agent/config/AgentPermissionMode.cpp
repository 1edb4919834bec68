/*
 * Converts permission modes to their stored texts and back. The reverse lookup compares against
 * the forward conversion, so each spelling stands in one place.
 */
#include "agent/config/AgentPermissionMode.h"

namespace quorlai {

QString textValue(AgentPermissionMode mode) {
    switch (mode) {
    case AgentPermissionMode::ask:
        return QStringLiteral("ask");
    case AgentPermissionMode::acceptEdits:
        return QStringLiteral("acceptEdits");
    case AgentPermissionMode::fullAuto:
        return QStringLiteral("fullAuto");
    }
    return {};
}

std::optional<AgentPermissionMode> agentPermissionModeFromText(const QString& text) {
    // A mode left out of this list could be written but not read back.
    for (AgentPermissionMode mode :
         {AgentPermissionMode::ask, AgentPermissionMode::acceptEdits, AgentPermissionMode::fullAuto}) {
        if (textValue(mode) == text)
            return mode;
    }
    return std::nullopt;
}

} // namespace quorlai
