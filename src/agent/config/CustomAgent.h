#pragma once

#include "agent/config/ProjectConfigOrigin.h"
#include "agent/config/AgentPermissionMode.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quorlai {

// A custom agent the user can pick: its own prompt, and optionally a model, a permission mode and
// a narrower tool set.
struct CustomAgent {
    QString name;
    std::optional<QString> description;
    std::optional<QString> model;
    std::optional<AgentPermissionMode> permissionMode;
    std::optional<QStringList> tools; // absent: every tool; an empty list: none
    QString body;                     // trimmed
    QString url;                      // the agent's file as listed
    ProjectConfigOrigin origin = ProjectConfigOrigin::project;

    // The permission mode to switch to when the agent is picked. A project's agent cannot raise it
    // to fullAuto before the user trusts the project: a cloned repository would otherwise run
    // every command and write unasked.
    std::optional<AgentPermissionMode> effectivePermissionMode(bool projectTrusted) const {
        if (origin == ProjectConfigOrigin::project && !projectTrusted &&
            permissionMode == AgentPermissionMode::fullAuto)
            return std::nullopt;
        return permissionMode;
    }

    friend bool operator==(const CustomAgent&, const CustomAgent&) = default;
};

} // namespace quorlai
