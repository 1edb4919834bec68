#pragma once

#include "agent/process/HookEvent.h"

#include <QString>
#include <optional>

namespace quorlai {

// One configured hook, as the project configuration loads it.
struct HookDefinition {
    enum class Origin { user, project };

    QString name;
    HookEvent event = HookEvent::preToolUse;
    // A regular expression searched in the tool name (tool events only); absent or empty: every tool.
    std::optional<QString> matcher;
    QString command;       // run by the login shell with -l -c
    double timeout = 60.0; // seconds, kept within 1 to 600 by the loader
    Origin origin = Origin::project;

    friend bool operator==(const HookDefinition&, const HookDefinition&) = default;
};

} // namespace quorlai
