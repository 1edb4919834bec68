/*
 * Turns an edit_file call into a planned write and hands it to commitFileWrite, which does the
 * asking, writing and recording. execute checks the arguments once and packs them into a planner;
 * the planner resolves the path, reads the file, counts the matches and builds the new text.
 * commitFileWrite runs that planner first to make the diff and again just before writing, so the
 * planner depends on nothing but its own captured copies and the file's current state.
 */
#include "agent/tools/EditFileTool.h"

#include "agent/tools/CommitFileWrite.h"
#include "agent/tools/ReadFileTool.h"
#include "agent/workspace/BeneathRoot.h"

#include <QStringDecoder>
#include <cerrno>

namespace quorlai {

namespace {

// The text to edit, read beneath the project root through one descriptor checked after opening,
// and which file it came from: the write replaces only that file.
std::pair<QString, BeneathRoot::FileIdentity> readBeneathRoot(const QString& root, const QString& path,
                                                              const QString& displayPath) {
    // The root itself is refused along with outside paths, so the relative path cut out below is
    // never empty.
    if (path == root || !pathIsWithin(path, root))
        throw WorkspaceScopeError::escapesWorkspace(displayPath);
    BeneathRoot::ReadFile read;
    try {
        // The cut skips the root and its slash: for root "/home/p" (7 characters),
        // "/home/p/src/a.c" is cut at 8 and gives "src/a.c". The root "/" already ends in its
        // slash, so only 1 is skipped.
        read = BeneathRoot::readFile(root, path.mid(root == QLatin1String("/") ? 1 : root.size() + 1),
                                     ReadFileTool::readLimit);
    } catch (const BeneathRootError& error) {
        switch (error.errorNumber()) {
        case ENOENT:
            throw WorkspaceScopeError::notFound(displayPath);
        case EISDIR:
        case EINVAL:
            throw WorkspaceScopeError::notAFile(displayPath);
        case ELOOP:
        case EXDEV:
            throw ToolError::failed(
                QStringLiteral(
                    "Could not read %1: a part of its path became a symbolic link after it was checked.")
                    .arg(displayPath));
        default:
            throw ToolError::failed(
                QStringLiteral("Could not read %1: %2").arg(displayPath, error.message()));
        }
    }
    // A file of exactly readLimit bytes still passes.
    if (read.bytes.size() > ReadFileTool::readLimit)
        throw WorkspaceScopeError::tooLarge(displayPath, ReadFileTool::readLimit);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(read.bytes);
    // The decoder does its work while the QString above is built, so its error state means
    // something only after that line.
    if (decoder.hasError())
        throw WorkspaceScopeError::notUTF8(displayPath);
    return {std::move(text), read.identity};
}

} // namespace

JSONValue EditFileTool::parameters() const {
    auto property = [](const char* type, const char* description) {
        return JSONValue::object({{"type", type}, {"description", description}});
    };
    return JSONValue::objectSchema(
        {{QStringLiteral("path"), property("string", "Path to edit, relative to the project root.")},
         {QStringLiteral("old_string"),
          property("string",
                   "Exact text to find, matching whitespace and indentation character for character.")},
         {QStringLiteral("new_string"), property("string", "Replacement text.")},
         {QStringLiteral("replace_all"),
          property("boolean",
                   "Replace every occurrence instead of requiring exactly one. Defaults to false.")}},
        {QStringLiteral("path"), QStringLiteral("old_string"), QStringLiteral("new_string")});
}

QCoro::Task<ToolOutput> EditFileTool::execute(JSONValue arguments, ToolContext context) {
    const std::optional<QString> path = argumentText(arguments, QStringLiteral("path"));
    if (!path || path->isEmpty())
        throw ToolError::missingArgument(QStringLiteral("path"));
    const std::optional<QString> oldString = argumentText(arguments, QStringLiteral("old_string"));
    if (!oldString)
        throw ToolError::missingArgument(QStringLiteral("old_string"));
    // An empty new_string is accepted and deletes the matched text; only a missing one is an
    // error.
    const std::optional<QString> newString = argumentText(arguments, QStringLiteral("new_string"));
    if (!newString)
        throw ToolError::missingArgument(QStringLiteral("new_string"));
    // An empty text matches at every position and would not move the counting loop below forward,
    // so that loop would never end.
    if (oldString->isEmpty()) {
        throw ToolError::invalidArgument(
            QStringLiteral("old_string"),
            QStringLiteral("must not be empty. Use write_file to create a file."));
    }
    const bool replaceAll = argumentBool(arguments, QStringLiteral("replace_all")).value_or(false);

    // Everything is captured by value: the planner runs on a background thread, possibly several
    // times, and context is moved away below. An error thrown here on a later run, say because the
    // user removed old_string while the approval waited, ends the call with nothing written.
    auto plan = [path = *path, oldString = *oldString, newString = *newString, replaceAll,
                 scope = context.scope]() {
        PlannedWrite target;
        target.path = scope.resolve(path);
        target.displayPath = scope.relativePath(target.path);
        const auto [text, identity] = readBeneathRoot(scope.root(), target.path, target.displayPath);
        // The text is always present here, since a file that is too large or not UTF-8 has already
        // thrown. Text and identity are both compared before the write, so a change in either
        // leads to a new plan and a new approval.
        target.existing = ExistingFile{true, text, std::nullopt, false, identity};
        target.verb = QStringLiteral("Edited");

        // Occurrences without overlap, scanning from the start, exactly and case-sensitively.
        qsizetype occurrences = 0;
        // "aa" in "aaaa" is found at 0 and 2 and counts twice; in "aaa" it counts once, because
        // the search goes on from 2. QString::replace steps the same way, so the count equals the
        // replacements made.
        for (qsizetype from = text.indexOf(oldString); from >= 0;
             from = text.indexOf(oldString, from + oldString.size()))
            ++occurrences;
        if (occurrences == 0) {
            throw ToolError::failed(
                QStringLiteral("old_string was not found in %1. Read the file and copy the exact "
                               "text, including indentation.")
                    .arg(target.displayPath));
        }
        if (occurrences > 1 && !replaceAll) {
            throw ToolError::failed(
                QStringLiteral("old_string appears %1 times in %2. Include more surrounding "
                               "context so it matches exactly once, or set replace_all to true.")
                    .arg(QString::number(occurrences), target.displayPath));
        }
        if (replaceAll) {
            target.newText = text;
            target.newText.replace(oldString, newString, Qt::CaseSensitive);
        } else {
            // Exactly one match exists here, so the index is valid. With "let a = 1;", old "1" and
            // new "2", it is 8: the first 8 characters, "2", then everything from 9.
            const qsizetype at = text.indexOf(oldString);
            target.newText = text.left(at) + newString + text.mid(at + oldString.size());
        }
        return target;
    };
    // This key is not part of the schema in parameters(). Its value, or an empty text without it,
    // ends up in the recorded edit's toolCallId.
    const QString callId = argumentText(arguments, QStringLiteral("__tool_call_id")).value_or(QString());
    co_return co_await commitFileWrite(std::move(plan), callId, std::move(context));
}

} // namespace quorlai
