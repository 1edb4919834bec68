#include "agent/tools/ReadFileTool.h"

#include "agent/history/DiffEngine.h"
#include "base/Background.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace quorlai {

ReadFileTool::ReadFileTool(QString name, QString description)
    : m_name(std::move(name)), m_description(std::move(description)) {}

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

QString ReadFileTool::readText(const QString& path, const QString& displayPath) {
    const QFileInfo info(path);
    if (!info.exists())
        throw WorkspaceScopeError::notFound(displayPath);
    if (info.isDir())
        throw WorkspaceScopeError::notAFile(displayPath);
    if (info.size() > readLimit)
        throw WorkspaceScopeError::tooLarge(displayPath, readLimit);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ToolError::failed(QStringLiteral("Could not read %1: %2").arg(displayPath, file.errorString()));
    // Read at most one byte past the limit: a file that grew since the check is still refused.
    const QByteArray bytes = file.read(readLimit + 1);
    if (bytes.size() > readLimit)
        throw WorkspaceScopeError::tooLarge(displayPath, readLimit);
    if (file.error() != QFileDevice::NoError)
        throw ToolError::failed(QStringLiteral("Could not read %1: %2").arg(displayPath, file.errorString()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw WorkspaceScopeError::notUTF8(displayPath);
    return text;
}

QCoro::Task<ToolOutput> ReadFileTool::execute(JSONValue arguments, ToolContext context) {
    const std::optional<QString> path = argumentText(arguments, QStringLiteral("path"));
    if (!path || path->isEmpty())
        throw ToolError::missingArgument(QStringLiteral("path"));
    const std::optional<qint64> startArgument = argumentInt(arguments, QStringLiteral("start_line"));
    const std::optional<qint64> endArgument = argumentInt(arguments, QStringLiteral("end_line"));

    struct Read {
        QString displayPath;
        QStringList lines;
    };
    // Resolution follows links and the file may be large: all of it runs off the GUI thread.
    auto work = [path = *path, context]() {
        const QString resolved = context.resolveReadablePath(path);
        const QString displayPath =
            pathIsWithin(resolved, context.scope.root()) ? context.scope.relativePath(resolved) : resolved;
        return Read{displayPath, splitLines(readText(resolved, displayPath))};
    };
    const Read read = co_await runInBackground(std::move(work));

    const qint64 total = read.lines.size();
    const qint64 start = std::max<qint64>(startArgument.value_or(1), 1);
    const qint64 end = std::min<qint64>(endArgument.value_or(total), total);
    if (total < start) {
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
    QStringList numbered;
    numbered.reserve(end - start + 1);
    for (qint64 number = start; number <= end; ++number)
        numbered.append(QString::number(number) + QLatin1Char('\t') + read.lines[number - 1]);
    const bool whole = startArgument.value_or(1) <= 1 && endArgument.value_or(total) >= total;
    QString content = numbered.join(QLatin1Char('\n'));
    if (!whole) {
        content =
            QStringLiteral("Showing lines %1-%2 of %3 in %4\n\n")
                .arg(QString::number(start), QString::number(end), QString::number(total), read.displayPath) +
            content;
    }
    const qint64 count = end - start + 1;
    const QString summary = QStringLiteral("Read %1 (%2 %3)")
                                .arg(read.displayPath, QString::number(count),
                                     count == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
    co_return ToolOutput{content, summary, std::nullopt, std::nullopt};
}

} // namespace quorlai
