#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// read_file: one text file with 1-based line numbers, whole or as a line range.
class ReadFileTool : public NamedAgentTool {
public:
    static constexpr qint64 readLimit = 524288;

    using NamedAgentTool::NamedAgentTool;

    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;

    // The one reader of project text files (read_file, grep, write_file, edit_file). Blocking: call
    // it off the GUI thread. Throws WorkspaceScopeError notFound / notAFile / tooLarge / notUTF8
    // (named by `displayPath`), or ToolError::failed when the file cannot be read.
    static QString readText(const QString& path, const QString& displayPath);

    // Opens `path` for reading without blocking on a FIFO and refuses anything but a regular file
    // (WorkspaceScopeError notFound / notAFile, ToolError::failed). The caller closes the descriptor.
    static int openRegularFile(const QString& path, const QString& displayPath);

    // The bytes of a regular file, reading at most one byte past `limit`. Blocking.
    static QByteArray readBytes(const QString& path, const QString& displayPath, qint64 limit);

    // Lines `start` to `end` (1-based, inclusive) of a file of any size, read only as far as the
    // range's end; what is kept stops at readLimit bytes (`capped`). `total` is the file's line
    // count when `reachedEnd`, else a lower bound. Throws like readText.
    struct LineRange {
        QStringList lines;
        qint64 total = 0;
        bool reachedEnd = false;
        bool capped = false;
    };
    static LineRange readLineRange(const QString& path, const QString& displayPath, qint64 start, qint64 end);

    // The lines of a text: cut at every line feed, empty pieces kept. A CR before the LF stays at
    // the end of its line, so a CR LF file has as many lines as line breaks (plus the last piece).
    static QStringList splitLines(const QString& text);
};

} // namespace quorlai
