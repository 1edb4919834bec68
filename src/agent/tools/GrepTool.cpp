#include "agent/tools/GrepTool.h"

#include "agent/tools/ProjectWalk.h"
#include "agent/tools/ReadFileTool.h"
#include "base/Background.h"
#include "base/IcuRegex.h"
#include "base/Text.h"

#include <QElapsedTimer>
#include <memory>

namespace quorlai {

namespace {

std::unique_ptr<IcuRegex> compile(const QString& pattern, bool caseSensitive) {
    auto regex =
        std::make_unique<IcuRegex>(pattern, IcuRegex::Options{!caseSensitive, GrepTool::matchTimeLimit});
    if (!regex->isValid())
        throw ToolError::invalidArgument(
            QStringLiteral("pattern"),
            QStringLiteral("not a valid regular expression (%1)").arg(regex->errorDescription()));
    return regex;
}

ToolError tooSlow() {
    return ToolError::invalidArgument(
        QStringLiteral("pattern"),
        QStringLiteral("takes too long to match (it backtracks too much). Simplify the expression."));
}

bool lineMatches(IcuRegex& regex, const QString& line) {
    const IcuRegex::Match match = regex.match(line);
    if (match == IcuRegex::Match::tooSlow)
        throw tooSlow();
    return match == IcuRegex::Match::found;
}

QString trimmedSpacesAndTabs(QString line) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    if (line.endsWith(QLatin1Char('\r'))) // the CR of a CR LF line end is no part of the text
        line.chop(1);
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && blank(line[start]))
        ++start;
    while (end > start && blank(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

struct Search {
    QStringList entries;
    int filesSearched = 0;
    int filesWithMatches = 0;
};

} // namespace

GrepTool::GrepTool(QString name, QString description)
    : m_name(std::move(name)), m_description(std::move(description)) {}

JSONValue GrepTool::parameters() const {
    return JSONValue::objectSchema(
        {{QStringLiteral("pattern"),
          JSONValue::object(
              {{"type", "string"}, {"description", "Regular expression to search for (ICU syntax)."}})},
         {QStringLiteral("include"),
          JSONValue::object(
              {{"type", "string"},
               {"description", "Optional glob limiting which files are searched, e.g. '*.swift'."}})},
         {QStringLiteral("case_sensitive"),
          JSONValue::object({{"type", "boolean"},
                             {"description", "Whether the search is case sensitive. Defaults to false."}})}},
        {QStringLiteral("pattern")});
}

QCoro::Task<ToolOutput> GrepTool::execute(JSONValue arguments, ToolContext context) {
    const std::optional<QString> pattern = argumentText(arguments, QStringLiteral("pattern"));
    if (!pattern || pattern->isEmpty())
        throw ToolError::missingArgument(QStringLiteral("pattern"));
    const std::optional<QString> include = argumentText(arguments, QStringLiteral("include"));
    const bool caseSensitive = argumentBool(arguments, QStringLiteral("case_sensitive")).value_or(false);

    auto work = [pattern = *pattern, include, caseSensitive, scope = context.scope,
                 cancellation = context.cancellation]() {
        const auto regex = compile(pattern, caseSensitive);
        QElapsedTimer clock;
        clock.start();
        const IgnoreRules rules = IgnoreRules::load(scope.root());
        Search search;
        walkProjectFiles(scope, rules, [&](const QString& path, const QString& relativePath) {
            cancellation.throwIfCancelled();
            if (include && !globMatches(*include, relativePath.section(QLatin1Char('/'), -1)) &&
                !globMatches(*include, relativePath))
                return true;
            QString text;
            try {
                text = ReadFileTool::readText(path, relativePath);
            } catch (const Error&) {
                return true; // large, binary and unreadable files are left out silently
            }
            ++search.filesSearched;
            const QStringList lines = ReadFileTool::splitLines(text);
            bool matched = false;
            for (qsizetype index = 0; index < lines.size(); ++index) {
                if (clock.elapsed() > callTimeLimit)
                    throw tooSlow();
                cancellation.throwIfCancelled();
                if (!lineMatches(*regex, lines[index]))
                    continue;
                matched = true;
                QString shown = trimmedSpacesAndTabs(lines[index]);
                if (text::graphemeCount(shown) > maxLineLength)
                    shown = text::graphemePrefix(shown, maxLineLength) + QStringLiteral("…");
                search.entries.append(relativePath + QLatin1Char(':') + QString::number(index + 1) +
                                      QStringLiteral(": ") + shown);
                if (search.entries.size() >= maxMatches)
                    break;
            }
            if (matched)
                ++search.filesWithMatches;
            return search.entries.size() < maxMatches;
        });
        return search;
    };
    const Search search = co_await runInBackground(std::move(work));

    if (search.entries.isEmpty()) {
        co_return ToolOutput{QStringLiteral("No matches for /%1/ in %2 files searched.")
                                 .arg(*pattern, QString::number(search.filesSearched)),
                             QStringLiteral("grep '%1' — no matches").arg(*pattern), std::nullopt,
                             std::nullopt};
    }
    QString content = search.entries.join(QLatin1Char('\n'));
    if (search.entries.size() >= maxMatches) {
        content += QStringLiteral("\n... stopped at %1 matches. Narrow the pattern or pass include.")
                       .arg(QString::number(maxMatches));
    }
    const qsizetype count = search.entries.size();
    const QString summary =
        QStringLiteral("grep '%1' — %2 %3 in %4 %5")
            .arg(*pattern, QString::number(count),
                 count == 1 ? QStringLiteral("match") : QStringLiteral("matches"),
                 QString::number(search.filesWithMatches),
                 search.filesWithMatches == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    co_return ToolOutput{content, summary, std::nullopt, std::nullopt};
}

} // namespace quorlai
