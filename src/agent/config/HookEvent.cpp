/*
 * Maps hook events to their wire names and back. The reverse lookup compares with wireName's own
 * results, so the match is exact and case-sensitive.
 */
#include "agent/config/HookEvent.h"

namespace quorlai {

QString wireName(HookEvent event) {
    switch (event) {
    case HookEvent::sessionStart:
        return QStringLiteral("SessionStart");
    case HookEvent::userPromptSubmit:
        return QStringLiteral("UserPromptSubmit");
    case HookEvent::preToolUse:
        return QStringLiteral("PreToolUse");
    case HookEvent::postToolUse:
        return QStringLiteral("PostToolUse");
    case HookEvent::stop:
        return QStringLiteral("Stop");
    }
    return {};
}

std::optional<HookEvent> hookEventFromWireName(const QString& name) {
    // An event missing from this list would give nullopt for its own name, just like an unknown
    // one.
    for (HookEvent event : {HookEvent::sessionStart, HookEvent::userPromptSubmit, HookEvent::preToolUse,
                            HookEvent::postToolUse, HookEvent::stop}) {
        if (wireName(event) == name)
            return event;
    }
    return std::nullopt;
}

} // namespace quorlai
