#pragma once

#include "agent/tools/AgentTool.h"

#include <QByteArray>
#include <optional>

namespace quorlai {

// What a write tool found at the target before writing.
struct ExistingFile {
    bool exists = false;
    std::optional<QString> text;          // the old text when it could be read as such
    std::optional<QByteArray> unreadable; // the old bytes when it could not (too large, not UTF-8)
    bool originalNotKept = false;         // neither: too large to hold for a revert, or unreadable
};

// Old content that is not text is kept in memory for a revert only up to this size.
inline constexpr qint64 keptOriginalLimit = 16 * 1024 * 1024;

// The shared last step of write_file and edit_file: asks for approval with the diff, writes the
// file beneath the project root, records the pending edit and returns the result. Nothing inside
// a ".git" folder is written: git runs the hooks and programs its configuration names. An unchanged text
// returns at once without asking or writing.
QCoro::Task<ToolOutput> commitFileWrite(QString verb, QString path, QString displayPath,
                                        ExistingFile existing, QString newText, QString toolCallId,
                                        ToolContext context);

} // namespace quorlai
