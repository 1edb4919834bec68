/*
 * Reads project text files and formats them with line numbers for the agent. Every read opens its
 * file through openRegularFile and works on that descriptor, so a path swapped later changes
 * nothing. execute first tries readText on the whole file; only when that reports tooLarge and an
 * end line was given does it fall back to readLineRange, which scans the file in chunks. Both ways
 * fill the same local struct, from which the numbered output, its header and the summary are built
 * after the background work is done.
 */
#include "agent/tools/ReadFileTool.h"

#include "agent/workspace/BeneathRoot.h"
#include "agent/workspace/WorkspaceScope.h"
#include "base/Background.h"
#include "base/DiffEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorlai {

JSONValue ReadFileTool::parameters() const {
    return JSONValue::objectSchema(
        {{QStringLiteral("path"),
          JSONValue::object(
              {{"type", "string"}, {"description", "Path to the file, relative to the project root."}})},
         {QStringLiteral("start_line"),
          JSONValue::object(
              {{"type", "integer"}, {"description", "First line to read, 1-based. Optional."}})},
         {QStringLiteral("end_line"),
          JSONValue::object(
              {{"type", "integer"}, {"description", "Last line to read, inclusive. Optional."}})}},
        {QStringLiteral("path")});
}

QStringList ReadFileTool::splitLines(const QString& text) {
    return DiffEngine::splitLines(text);
}

namespace {

// One read of `fd`, again after an interruption. A read error closes `fd` and throws.
qsizetype readSome(int fd, char* buffer, size_t size, const QString& displayPath) {
    // A signal can interrupt read before any data arrives (EINTR); that is no failure, so the call
    // is repeated. A count of 0 means the end of the file.
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size);
        if (count >= 0)
            return count;
        if (errno == EINTR)
            continue;
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw ToolError::failed(QStringLiteral("Could not read %1: %2")
                                    .arg(displayPath, QString::fromLocal8Bit(std::strerror(error))));
    }
}

} // namespace

// Turns the errno of a failed open into the error the agent sees. The displayed path goes into the
// messages, never the absolute one used for opening, unless the caller passes the same text for
// both.
int ReadFileTool::openRegularFile(const QString& path, const QString& displayPath) {
    // The path was resolved and checked: a link swapped in since (to a secret outside) fails the open
    // instead.
    const int fd = BeneathRoot::openRegularFileWithoutLinks(path);
    if (fd >= 0)
        return fd;
    const int error = errno;
    if (error == ENOENT)
        throw WorkspaceScopeError::notFound(displayPath);
    if (error == EISDIR || error == EINVAL)
        throw WorkspaceScopeError::notAFile(displayPath);
    if (error == ELOOP)
        throw ToolError::failed(
            QStringLiteral(
                "Could not read %1: a part of its path became a symbolic link after it was checked.")
                .arg(displayPath));
    throw ToolError::failed(QStringLiteral("Could not read %1: %2")
                                .arg(displayPath, QString::fromLocal8Bit(std::strerror(error))));
}

namespace {

// The bytes of an open descriptor, at most one past `limit`; closes it.
QByteArray readOpened(int fd, const QString& displayPath, qint64 limit) {
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const qsizetype count = readSome(fd, buffer, sizeof buffer, displayPath);
        if (count == 0)
            break;
        bytes.append(buffer, count);
        if (bytes.size() > limit)
            break;
    }
    ::close(fd);
    return bytes;
}

} // namespace

// The descriptor passes straight to readOpened, which closes it on success, while readSome closes
// it on a read error.
QByteArray ReadFileTool::readBytes(const QString& path, const QString& displayPath, qint64 limit) {
    return readOpened(openRegularFile(path, displayPath), displayPath, limit);
}

// Checks the size twice: fstat refuses a large file before any of it is read, and the count of
// bytes really read catches one that grew meanwhile. A file of exactly readLimit bytes is
// accepted.
QString ReadFileTool::readText(const QString& path, const QString& displayPath) {
    // Every check is of the opened descriptor, never of the path again.
    const int fd = openRegularFile(path, displayPath);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size > readLimit) {
        ::close(fd);
        throw WorkspaceScopeError::tooLarge(displayPath, readLimit);
    }
    // At most one byte past the limit: a file that grew since the check is still refused.
    const QByteArray bytes = readOpened(fd, displayPath, readLimit);
    if (bytes.size() > readLimit)
        throw WorkspaceScopeError::tooLarge(displayPath, readLimit);
    // Stateless makes a sequence cut off at the end of the bytes an error; otherwise the decoder
    // would hold it back, waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw WorkspaceScopeError::notUTF8(displayPath);
    return text;
}

// Scans for line feeds and collects only the bytes of lines inside the range. Lines outside it are
// counted but not decoded, so invalid UTF-8 there goes unnoticed. The caller passes a start of at
// least 1 and an end not before it.
ReadFileTool::LineRange ReadFileTool::readLineRange(const QString& path, const QString& displayPath,
                                                    qint64 start, qint64 end) {
    const int fd = openRegularFile(path, displayPath);
    LineRange range;
    QByteArray pending; // the unfinished line, only while it is inside the range
    qint64 shownBytes = 0;
    // Once one line does not fit, all later ones are dropped too, so the kept lines stay
    // consecutive from `start`. With lines of 300000, 300000 and 10 bytes, the second would make
    // 600000, above 524288: only the first is kept, although the third would fit. Line feeds are
    // not counted.
    const auto keep = [&](const QByteArray& line) {
        if (range.capped || shownBytes + line.size() > readLimit) {
            range.capped = true;
            return;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(line);
        if (decoder.hasError()) {
            ::close(fd);
            throw WorkspaceScopeError::notUTF8(displayPath);
        }
        shownBytes += line.size();
        range.lines.append(std::move(text));
    };
    qint64 lineNumber = 1;
    char buffer[65536];
    for (;;) {
        const qsizetype count = readSome(fd, buffer, sizeof buffer, displayPath);
        if (count == 0) {
            range.reachedEnd = true;
            break;
        }
        // One chunk may hold many lines or a part of one. For "ab\ncd", the first pass stops at 2,
        // keeps "ab" and goes on from 3; the second finds no line feed, so "cd" waits in `pending`
        // for the next chunk. Searching for the raw byte is sound because UTF-8 never uses it
        // inside a longer character.
        qsizetype from = 0;
        while (from < count) {
            const void* found = std::memchr(buffer + from, '\n', size_t(count - from));
            const qsizetype stop = found ? static_cast<const char*>(found) - buffer : count;
            if (lineNumber >= start && lineNumber <= end && !range.capped)
                pending.append(buffer + from, stop - from);
            if (!found)
                break;
            if (lineNumber >= start && lineNumber <= end)
                keep(std::exchange(pending, QByteArray()));
            ++lineNumber;
            from = stop + 1;
            if (lineNumber > end)
                break;
        }
        // Leaves before the end of the file is seen, even if the last line feed was its final
        // byte. With `end` 20, lineNumber is 21 here, so `total` becomes 20, a lower bound.
        if (lineNumber > end)
            break;
    }
    ::close(fd);
    // A file holding "a\nb\n" ends with lineNumber 3 and an empty piece: three lines, the same
    // count splitLines gives.
    if (range.reachedEnd && lineNumber >= start && lineNumber <= end)
        keep(pending); // the last piece, as splitLines keeps it
    // Every line feed ends a line, and the piece after the last one counts as a line too.
    range.total = range.reachedEnd ? lineNumber : lineNumber - 1;
    return range;
}

QCoro::Task<ToolOutput> ReadFileTool::execute(JSONValue arguments, ToolContext context) {
    const std::optional<QString> path = argumentText(arguments, QStringLiteral("path"));
    if (!path || path->isEmpty())
        throw ToolError::missingArgument(QStringLiteral("path"));
    const std::optional<qint64> startArgument = argumentInt(arguments, QStringLiteral("start_line"));
    const std::optional<qint64> endArgument = argumentInt(arguments, QStringLiteral("end_line"));

    // `lines` may start in the middle of the file, so line n is at index n - firstLine.
    struct Read {
        QString displayPath;
        QStringList lines; // from firstLine on
        qint64 firstLine = 1;
        qint64 total = 0;
        bool totalKnown = true;
        bool capped = false;
    };
    // Resolution follows links and the file may be large: all of it runs off the GUI thread.
    auto work = [path = *path, context, startArgument, endArgument]() {
        const QString resolved = context.resolveReadablePath(path);
        // A readable file outside the project root is shown by its resolved path, since it has no
        // place below the root.
        const QString displayPath =
            pathIsWithin(resolved, context.scope.root()) ? context.scope.relativePath(resolved) : resolved;
        try {
            QStringList lines = splitLines(readText(resolved, displayPath));
            const qint64 total = lines.size();
            return Read{displayPath, std::move(lines), 1, total, true, false};
        } catch (const WorkspaceScopeError& error) {
            // A range of a file too large to read whole is read up to the range's end.
            if (error.kind() != WorkspaceScopeError::Kind::tooLarge || !endArgument)
                throw;
        }
        // Zero and negative starts count as 1. An end before the start is raised to it, so the
        // scan has a valid range; the mistake itself is reported after the read.
        const qint64 first = std::max<qint64>(startArgument.value_or(1), 1);
        ReadFileTool::LineRange range =
            readLineRange(resolved, displayPath, first, std::max(*endArgument, first));
        return Read{displayPath, std::move(range.lines), first, range.total, range.reachedEnd, range.capped};
    };
    const Read read = co_await runInBackground(std::move(work));

    const qint64 total = read.total;
    const qint64 start = std::max<qint64>(startArgument.value_or(1), 1);
    if (read.totalKnown && total < start) {
        co_return ToolOutput{QStringLiteral("%1 has %2 lines; start_line %3 is past the end.")
                                 .arg(read.displayPath, QString::number(total), QString::number(start)),
                             QStringLiteral("Read %1 (out of range)").arg(read.displayPath), std::nullopt,
                             std::nullopt};
    }
    if (endArgument && *endArgument < start) {
        throw ToolError::invalidArgument(QStringLiteral("start_line"),
                                         QStringLiteral("start_line (%1) is after end_line (%2).")
                                             .arg(QString::number(start), QString::number(*endArgument)));
    }
    // The smallest of the requested end, the file's last line and the last line held. If 100 to
    // 900 was asked for but the byte limit left 250 lines, this gives 100 + 250 - 1 = 349.
    const qint64 end = std::min<qint64>(
        {endArgument.value_or(total), total, read.firstLine + qint64(read.lines.size()) - 1});
    QStringList numbered;
    // When not even the first line fitted the limit, `end` is start - 1; the loop then adds
    // nothing, and the count below is 0.
    numbered.reserve(std::max<qint64>(end - start + 1, 0));
    for (qint64 number = start; number <= end; ++number)
        numbered.append(QString::number(number) + QLatin1Char('\t') + read.lines[number - read.firstLine]);
    // Only a complete file goes out without the header. An end_line at or past the last line still
    // counts as complete.
    const bool whole =
        read.totalKnown && startArgument.value_or(1) <= 1 && endArgument.value_or(total) >= total;
    QString content = numbered.join(QLatin1Char('\n'));
    if (!whole) {
        const QString of =
            read.totalKnown ? QString::number(total) : QStringLiteral("at least ") + QString::number(total);
        content = QStringLiteral("Showing lines %1-%2 of %3 in %4\n\n")
                      .arg(QString::number(start), QString::number(end), of, read.displayPath) +
                  content;
    }
    if (read.capped)
        content +=
            QStringLiteral("\n... output truncated at %1KB. Read a smaller range.").arg(readLimit / 1024);
    const qint64 count = end - start + 1;
    const QString summary = QStringLiteral("Read %1 (%2 %3)")
                                .arg(read.displayPath, QString::number(count),
                                     count == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
    co_return ToolOutput{content, summary, std::nullopt, std::nullopt};
}

} // namespace quorlai
