#pragma once

#include "agent/workspace/IgnoreRules.h"
#include "agent/workspace/WorkspaceScope.h"

#include <QString>
#include <dirent.h>
#include <functional>

namespace quorlai {

// Visits one file: its absolute path and its path relative to the project root. Answers whether the
// walk goes on.
using ProjectFileVisitor = std::function<bool(const QString& path, const QString& relativePath)>;

// The depth-first walk of glob and grep, with an explicit stack. Skips hidden entries, folders that
// cannot be listed and ignored paths (an ignored folder is never entered). Symbolic links are never
// followed into folders, and a link whose target lies outside the project is left out, so that no
// search reads a file outside the project. Blocking: run it off the GUI thread.
// A listing of the folder at `path`, a resolved absolute path, opened without following any link:
// null when a part of it has become a link since (or it cannot be opened). Close it with closedir.
DIR* openListing(const QString& path);

void walkProjectFiles(const WorkspaceScope& scope, const IgnoreRules& rules, const ProjectFileVisitor& visit);

} // namespace quorlai
