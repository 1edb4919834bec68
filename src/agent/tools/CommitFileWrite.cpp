#include "agent/tools/CommitFileWrite.h"

#include "agent/history/DiffEngine.h"
#include "agent/workspace/BeneathRoot.h"
#include "base/Background.h"
#include "base/Text.h"

#include <QFileInfo>

namespace quorlai {

namespace {

// Whether `path` lies in a git folder: one named .git, one the project's ".git" leads to (through
// a link or a "gitdir:" file), or any folder holding a repository's own files, whatever its name.
bool insideGitFolder(const QString& path, const QString& displayPath, const QString& root) {
    if (displayPath.split(QLatin1Char('/')).contains(QStringLiteral(".git")))
        return true;
    for (const QString& folder : CommandSandbox::gitFolders(root)) {
        if (pathIsWithin(path, folder))
            return true;
    }
    for (QString folder = QFileInfo(path).path(); folder != root && pathIsWithin(folder, root);
         folder = QFileInfo(folder).path()) {
        if (QFileInfo::exists(folder + QStringLiteral("/HEAD")) &&
            QFileInfo(folder + QStringLiteral("/objects")).isDir() &&
            QFileInfo(folder + QStringLiteral("/refs")).isDir())
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<ToolOutput> commitFileWrite(QString verb, QString path, QString displayPath,
                                        ExistingFile existing, QString newText, QString toolCallId,
                                        ToolContext context) {
    // Reads the file system: off the GUI thread. Built in its own statement: g++ 12 mishandles
    // capturing lambdas inside a co_await expression.
    auto gitCheck = runInBackground(
        [path, displayPath, root = context.scope.root()] { return insideGitFolder(path, displayPath, root); });
    if (co_await std::move(gitCheck))
        throw ToolError::failed(
            QStringLiteral(
                "%1 is inside a git folder. The agent does not write there: git runs the hooks and "
                "programs named in it. Use git commands instead.")
                .arg(displayPath));
    if (existing.text && text::canonicallyEqual(*existing.text, newText)) {
        co_return ToolOutput{displayPath +
                                 QStringLiteral(" already has that exact content; nothing was written."),
                             QStringLiteral("No change to ") + displayPath, std::nullopt, std::nullopt};
    }
    const QString oldText = existing.text.value_or(QString());
    const QString diff = DiffEngine::unifiedDiff(displayPath, oldText, newText);
    const qsizetype lines = newText.count(QLatin1Char('\n')) + 1;
    const QString lineCount =
        QString::number(lines) + (lines == 1 ? QStringLiteral(" line") : QStringLiteral(" lines"));
    QString detail;
    if (existing.text)
        detail = diff;
    else if (existing.exists)
        detail = QStringLiteral("Replace %1 (%2). Its current content is not shown: it is too large or not "
                                "UTF-8 text.")
                     .arg(displayPath, lineCount);
    else
        // The whole new content, as an edit shows its change: a new file can run code as well.
        detail = QStringLiteral("Create %1 (%2)").arg(displayPath, lineCount) +
                 (diff.isEmpty() ? QString() : QStringLiteral("\n\n") + diff);
    if (existing.originalNotKept)
        detail +=
            QStringLiteral(" Revert will not be able to restore it: its current content is too large to "
                           "keep or cannot be read.");

    const ApprovalDecision decision =
        co_await context.approvals->requestApproval(
            ApprovalRequest::writeFile(escapedForApproval(displayPath), escapedForApproval(detail)));
    if (decision == ApprovalDecision::deny)
        throw ToolError::denied(QStringLiteral("writing ") + displayPath);

    // The path was resolved inside the root before; from here on only the descriptor walk below the
    // root decides, so a link swapped in meanwhile cannot redirect the write.
    const QString& root = context.scope.root();
    if (path == root || !pathIsWithin(path, root))
        throw WorkspaceScopeError::escapesWorkspace(displayPath);
    const QString relative = path.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
    auto write = [root, relative, bytes = newText.toUtf8()]() {
        BeneathRoot::writeFile(root, relative, bytes);
    };
    try {
        co_await runInBackground(std::move(write));
    } catch (const BeneathRootError& error) {
        if (error.message().startsWith(QStringLiteral("Could not create folder")))
            throw;
        throw ToolError::failed(QStringLiteral("Could not write %1: %2").arg(displayPath, error.message()));
    }

    PendingEdit edit;
    edit.id = QUuid::createUuid();
    edit.path = displayPath;
    edit.absolutePath = path;
    edit.before = existing.text;
    edit.after = newText;
    edit.hunks = DiffEngine::hunks(oldText, newText);
    edit.toolCallId = toolCallId;
    edit.createdAt = QDateTime::currentDateTimeUtc();
    edit.replacedBytes = existing.text ? std::nullopt : existing.unreadable;
    edit.originalNotKept = !existing.text && existing.originalNotKept;
    if (context.checkpoints)
        co_await context.checkpoints->appendEdit(edit);

    const QString counts = QStringLiteral("+%1 -%2").arg(QString::number(edit.addedLineCount()),
                                                         QString::number(edit.removedLineCount()));
    const QString content =
        QStringLiteral("%1 %2. %3\n\n%4")
            .arg(verb, displayPath, counts, diff.isEmpty() ? QStringLiteral("(no textual diff)") : diff);
    const QString summary = QStringLiteral("%1 %2 (%3)").arg(verb, displayPath, counts);
    co_return ToolOutput{content, summary, std::move(edit), std::nullopt};
}

} // namespace quorlai
