/*
 * Lists project files that fit a glob pattern, one relative path per line. The ignore rules are
 * loaded and the tree is walked in a background task that stops at maxMatches; the coroutine then
 * turns the sorted list into the result text and a short summary.
 */
#include "agent/tools/GlobTool.h"

#include "agent/tools/ProjectWalk.h"
#include "base/Background.h"

#include <algorithm>

namespace quorlai {

JSONValue GlobTool::parameters() const {
    return JSONValue::objectSchema(
        {{QStringLiteral("pattern"),
          JSONValue::object(
              {{"type", "string"},
               {"description",
                "Glob pattern matched against the project-relative path. Supports * and **."}})}},
        {QStringLiteral("pattern")});
}

QCoro::Task<ToolOutput> GlobTool::execute(JSONValue arguments, ToolContext context) {
    const std::optional<QString> pattern = argumentText(arguments, QStringLiteral("pattern"));
    if (!pattern || pattern->isEmpty())
        throw ToolError::missingArgument(QStringLiteral("pattern"));
    // The task gets its own copies, so the pattern is still there for the messages after the wait.
    auto work = [pattern = *pattern, scope = context.scope]() {
        const IgnoreRules rules = IgnoreRules::load(scope.root());
        const bool byPath = pattern.contains(QLatin1Char('/'));
        const GlobPattern glob(pattern);
        QStringList matches;
        walkProjectFiles(scope, rules, [&](const QString&, const QString& relativePath) {
            // For a file directly in the root lastIndexOf gives -1, so the slice starts at 0 and
            // keeps the whole name.
            const QString subject =
                byPath ? relativePath : relativePath.sliced(relativePath.lastIndexOf(QLatin1Char('/')) + 1);
            if (glob.matches(subject))
                matches.append(relativePath);
            // False ends the walk, right after the 300th match is added.
            return matches.size() < maxMatches;
        });
        // Sorting comes after the limit: a stopped search shows the first 300 files the walk met,
        // in order, not the first 300 of the alphabet.
        std::sort(matches.begin(), matches.end());
        return matches;
    };
    const QStringList matches = co_await runInBackground(std::move(work));
    const QString quotedPattern = QLatin1Char('\'') + *pattern + QLatin1Char('\'');
    if (matches.isEmpty()) {
        co_return ToolOutput{QStringLiteral("No files match %1.").arg(quotedPattern),
                             QStringLiteral("glob %1 — no matches").arg(quotedPattern), std::nullopt,
                             std::nullopt};
    }
    QString content = matches.join(QLatin1Char('\n'));
    // The list cannot grow past the limit, so reaching it is the sign that the walk was cut short,
    // whether or not more files would have matched.
    if (matches.size() >= maxMatches)
        content += QStringLiteral("\n... stopped at %1 matches. Narrow the pattern.")
                       .arg(QString::number(maxMatches));
    const QString summary =
        QStringLiteral("glob %1 — %2 %3")
            .arg(quotedPattern, QString::number(matches.size()),
                 matches.size() == 1 ? QStringLiteral("match") : QStringLiteral("matches"));
    co_return ToolOutput{content, summary, std::nullopt, std::nullopt};
}

} // namespace quorlai
