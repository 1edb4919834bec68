#pragma once

#include <QString>
#include <optional>

namespace quorlai {

// Where a piece of agent configuration was defined: the user's "~/.quorlai" folder, or the
// project (its ".quorlai" folder, AGENTS.md and CLAUDE.md).
enum class ProjectConfigOrigin { user, project };

// "user" or "project", as stored and shown.
QString textValue(ProjectConfigOrigin origin);
std::optional<ProjectConfigOrigin> projectConfigOriginFromText(const QString& text);

} // namespace quorlai
