/*
 * Lists a single directory, without descending into it, as text with folders first and then files
 * with their sizes. The requested path is resolved through the workspace scope, checked, and read
 * entry by entry, with hidden names and paths matched by the ignore rules left out. The file
 * system work sits in one lambda handed to runInBackground, and the coroutine awaits its result.
 * Failed checks leave that lambda as exceptions rather than as a ToolOutput.
 */
#include "agent/tools/ListDirectoryTool.h"

#include "agent/tools/ProjectWalk.h"
#include "agent/workspace/IgnoreRules.h"
#include "base/Background.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace quorlai {

JSONValue ListDirectoryTool::parameters() const {
    return JSONValue::objectSchema(
        {{QStringLiteral("path"),
          JSONValue::object(
              {{"type", "string"},
               {"description", "Directory relative to the project root. Defaults to the root."}})}});
}

// Kilobytes use integer division and so round down: 1536 gives "1KB" and 1048575 gives "1023KB".
// From 1048576 up there is one decimal, so 1572864 gives "1.5MB"; there is no larger unit.
QString ListDirectoryTool::formatFileSize(qint64 bytes) {
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral("B");
    if (bytes < 1048576)
        return QString::number(bytes / 1024) + QStringLiteral("KB");
    return QString::asprintf("%.1fMB", static_cast<double>(bytes) / 1048576.0);
}

QCoro::Task<ToolOutput> ListDirectoryTool::execute(JSONValue arguments, ToolContext context) {
    const QString path = argumentText(arguments, QStringLiteral("path")).value_or(QStringLiteral("."));
    // Path and scope are captured by value, so the work holds its own copies and does not refer to
    // the coroutine's locals.
    auto work = [path, scope = context.scope]() {
        const QString resolved = scope.resolve(path);
        const QString displayPath = scope.relativePath(resolved);
        const QFileInfo info(resolved);
        // Existence is tested first because isDir() is also false for a missing path, which would
        // then be reported as not a directory.
        if (!info.exists())
            throw WorkspaceScopeError::notFound(displayPath);
        if (!info.isDir())
            throw WorkspaceScopeError::notADirectory(displayPath);
        const QDir dir(resolved);
        if (!dir.isReadable())
            throw ToolError::failed(QStringLiteral("Could not list %1: permission denied.").arg(displayPath));
        const IgnoreRules rules = IgnoreRules::load(scope.root());
        QStringList folders;
        QStringList files;
        // readdir and one stat per entry; a link alone takes the slow path, through its target.
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(openListing(resolved), &::closedir);
        if (!listing)
            throw ToolError::failed(QStringLiteral("Could not list %1: %2")
                                        .arg(displayPath, QString::fromLocal8Bit(std::strerror(errno))));
        // Entries of the root must be matched as "src", not "./src", so the prefix is empty there.
        const QString relativePrefix =
            displayPath == QLatin1String(".") ? QString() : displayPath + QLatin1Char('/');
        while (const dirent* entry = ::readdir(listing.get())) {
            if (entry->d_name[0] == '.') // hidden, and the folder itself and its parent
                continue;
            const QString name = QFile::decodeName(entry->d_name);
            struct stat status {}; // of the link's target, as the folder flag and size of a listing are
            // Flag 0 follows links, so a link to a folder counts as a folder. When the call fails,
            // as for a dangling link, the entry is still listed, as a file of 0B.
            const bool known = ::fstatat(::dirfd(listing.get()), entry->d_name, &status, 0) == 0;
            const bool isDirectory = known && S_ISDIR(status.st_mode);
            // Some file systems report no entry type; DT_UNKNOWN may hide a link, so it is treated
            // as one.
            const bool isLink = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
            const QString relativePath = isLink ? scope.relativePath(resolved + QLatin1Char('/') + name)
                                                : relativePrefix + name;
            if (rules.isIgnored(relativePath, isDirectory))
                continue;
            if (isDirectory)
                folders.append(name + QLatin1Char('/'));
            else
                files.append(name + QStringLiteral(" (") + formatFileSize(known ? status.st_size : 0) +
                             QLatin1Char(')'));
        }
        // readdir promises no order, so sorting keeps the output and the truncation point stable.
        // The comparison is by character code, with the slash included: "a-b/" comes before "a/".
        std::sort(folders.begin(), folders.end());
        std::sort(files.begin(), files.end());
        const qsizetype total = folders.size() + files.size();
        const QString summary =
            QStringLiteral("Listed %1 (%2 dir, %3 files)")
                .arg(displayPath, QString::number(folders.size()), QString::number(files.size()));
        if (total == 0) {
            return ToolOutput{displayPath +
                                  QStringLiteral(" is empty (after ignoring build and dependency paths)."),
                              summary, std::nullopt, std::nullopt};
        }
        // Folders come first, so truncation drops files before any folder. The summary above still
        // counts everything.
        QStringList shown = folders + files;
        if (total > maxEntries)
            shown = shown.mid(0, maxEntries);
        QString content = displayPath;
        for (const QString& entry : shown)
            content += QStringLiteral("\n  ") + entry;
        if (total > maxEntries) {
            content += QStringLiteral("\n  ... truncated at %1 entries. Use glob for a targeted search.")
                           .arg(QString::number(maxEntries));
        }
        return ToolOutput{content, summary, std::nullopt, std::nullopt};
    };
    co_return co_await runInBackground(std::move(work));
}

} // namespace quorlai
