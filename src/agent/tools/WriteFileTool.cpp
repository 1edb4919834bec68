/*
 * Prepares the replacement of a whole file and leaves carrying it out to commitFileWrite().
 * execute() checks the arguments, then builds a closure that resolves the path, refuses what is
 * not a file and captures what is there now. That closure does its file system work when it is
 * called, not while the arguments are being checked.
 */
#include "agent/tools/WriteFileTool.h"

#include "agent/tools/CommitFileWrite.h"
#include "agent/tools/ReadFileTool.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace quorlai {

JSONValue WriteFileTool::parameters() const {
    return JSONValue::objectSchema(
        {{QStringLiteral("path"),
          JSONValue::object(
              {{"type", "string"}, {"description", "Path to write, relative to the project root."}})},
         {QStringLiteral("content"),
          JSONValue::object(
              {{"type", "string"}, {"description", "The complete new contents of the file."}})}},
        {QStringLiteral("path"), QStringLiteral("content")});
}

QCoro::Task<ToolOutput> WriteFileTool::execute(JSONValue arguments, ToolContext context) {
    const std::optional<QString> path = argumentText(arguments, QStringLiteral("path"));
    if (!path || path->isEmpty())
        throw ToolError::missingArgument(QStringLiteral("path"));
    const std::optional<QString> content = argumentText(arguments, QStringLiteral("content"));
    // Only absent content is an error. An empty string is allowed and gives an empty file, whereas
    // an empty path is refused above.
    if (!content)
        throw ToolError::missingArgument(QStringLiteral("content"));

    // Holds copies of the path, content and scope, so it does not rely on this coroutine's locals
    // when it runs.
    auto plan = [path = *path, content = *content, scope = context.scope]() {
        PlannedWrite target;
        target.path = scope.resolve(path);
        target.displayPath = scope.relativePath(target.path);
        target.newText = content;
        const QFileInfo info(target.path);
        // QFileInfo follows links, so a link that leads to a folder is refused here as well.
        if (info.isDir())
            throw WorkspaceScopeError::notAFile(target.displayPath);
        // exists() is false for a link whose target is gone. The second test makes such a link
        // count as an existing entry, so the verb below becomes "Rewrote".
        if (info.exists() || info.isSymLink()) {
            target.existing.exists = true;
            // A FIFO or a device is never written over (nor opened: a FIFO would hang).
            struct stat entry {};
            if (::lstat(QFile::encodeName(target.path).constData(), &entry) == 0 && !S_ISREG(entry.st_mode) &&
                !S_ISLNK(entry.st_mode))
                throw WorkspaceScopeError::notAFile(target.displayPath);
            try {
                target.existing.text = ReadFileTool::readText(target.path, target.displayPath);
            } catch (const Error&) {
                // Replaced without a readable old text: keep the bytes so that a revert restores
                // them, unless they are too many to hold; then the approval says so.
                try {
                    QByteArray bytes =
                        ReadFileTool::readBytes(target.path, target.displayPath, keptOriginalLimit);
                    // The size is compared again because the limit passed to the read does not by
                    // itself show that the file fitted. Exactly keptOriginalLimit bytes are still
                    // kept; one more sets the flag instead.
                    if (bytes.size() <= keptOriginalLimit)
                        target.existing.unreadable = std::move(bytes);
                    else
                        target.existing.originalNotKept = true;
                } catch (const Error&) {
                    target.existing.originalNotKept = true;
                }
            }
        }
        target.verb = target.existing.exists ? QStringLiteral("Rewrote") : QStringLiteral("Created");
        return target;
    };
    // A call without an id goes on with an empty string rather than failing.
    const QString callId = argumentText(arguments, QStringLiteral("__tool_call_id")).value_or(QString());
    co_return co_await commitFileWrite(std::move(plan), callId, std::move(context));
}

} // namespace quorlai
