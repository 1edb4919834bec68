#pragma once

#include "agent/config/ProjectConfigOrigin.h"

#include <QString>
#include <optional>

namespace quorlai {

// One instruction file for the agent's system prompt, with its share of the instruction budget.
struct InstructionFile {
    enum class Inclusion { full, truncated, skipped };

    // "~/.quorlai/AGENTS.md", "~/.quorlai/rules/<name>", "AGENTS.md", "CLAUDE.md" or ".quorlai/rules/<name>"
    QString source;
    QString url; // absolute path as listed, symbolic links not resolved
    ProjectConfigOrigin origin = ProjectConfigOrigin::project;
    std::optional<QString> description; // rules files only
    QString fullText;                   // never blank; for a rules file the body after its front matter
    Inclusion inclusion = Inclusion::full;
    QString includedText; // all of fullText, a leading part of it, or nothing
    qint64 byteCount = 0; // bytes read, front matter included

    friend bool operator==(const InstructionFile&, const InstructionFile&) = default;
};

} // namespace quorlai
