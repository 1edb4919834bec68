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
};

// The shared last step of write_file and edit_file: asks for approval with the diff, writes the
// file beneath the project root, records the pending edit and returns the result. An unchanged text
// returns at once without asking or writing.
QCoro::Task<ToolOutput> commitFileWrite(QString verb, QString path, QString displayPath,
                                        ExistingFile existing, QString newText, QString toolCallId,
                                        ToolContext context);

} // namespace quorlai
