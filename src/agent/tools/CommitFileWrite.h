#pragma once

#include "agent/tools/AgentTool.h"
#include "agent/workspace/BeneathRoot.h"

#include <QByteArray>
#include <functional>
#include <optional>

namespace quorlai {

// What a write tool found at the target before writing.
struct ExistingFile {
    bool exists = false;
    std::optional<QString> text;          // the old text when it could be read as such
    std::optional<QByteArray> unreadable; // the old bytes when it could not (too large, not UTF-8)
    bool originalNotKept = false;         // neither: too large to hold for a revert, or unreadable
    // The very file read, when the write must replace only that one (see BeneathRoot::writeFile).
    std::optional<BeneathRoot::FileIdentity> identity;

    friend bool operator==(const ExistingFile&, const ExistingFile&) = default;
};

// What a write tool means to write: the target as found and the new text made from it.
struct PlannedWrite {
    QString path;
    QString displayPath;
    ExistingFile existing;
    QString newText;
    QString verb;
};

// Reads the target and makes the new text from what it holds now. Runs off the GUI thread; throws a
// ToolError when the change cannot be made to the file as it is.
using WritePlanner = std::function<PlannedWrite()>;

// Old content that is not text is kept in memory for a revert only up to this size.
inline constexpr qint64 keptOriginalLimit = 16 * 1024 * 1024;

// The shared last step of write_file and edit_file: plans the write, asks for approval with the diff,
// writes the file beneath the project root, records the pending edit and returns the result. Nothing
// inside a ".git" folder is written: git runs the hooks and programs its configuration names. An
// unchanged text returns at once without asking or writing. A file that changed while the approval
// waited is not written: the write is planned again from its new content and asked for again.
QCoro::Task<ToolOutput> commitFileWrite(WritePlanner plan, QString toolCallId, ToolContext context);

} // namespace quorlai
