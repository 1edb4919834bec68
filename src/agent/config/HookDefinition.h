#pragma once

#include "agent/config/HookEvent.h"
#include "agent/config/ProjectConfigOrigin.h"

#include <QString>
#include <optional>

namespace quorlai {

// One configured hook, as the project configuration loads it.
struct HookDefinition {
    QString name;
    HookEvent event = HookEvent::preToolUse;
    // A regular expression searched in the tool name (tool events only); absent or empty: every tool.
    std::optional<QString> matcher;
    QString command;       // run by the login shell with -l -c
    double timeout = 60.0; // seconds, kept within 1 to 600 by the loader
    ProjectConfigOrigin origin = ProjectConfigOrigin::project;
    // Loaded for a start outside the sandbox: the digest of the project files its command line
    // names (NamedProjectFiles) as the trust covers them. Such a start refuses other contents.
    std::optional<QString> namedFilesDigest;

    // "<origin>:<event>:<name>:<command>", the hook's identity in lists.
    QString identity() const { return textValue(origin) + u':' + wireName(event) + u':' + name + u':' + command; }

    friend bool operator==(const HookDefinition&, const HookDefinition&) = default;
};

} // namespace quorlai
