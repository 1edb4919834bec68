#include "agent/tools/CommitFileWrite.h"

#include "agent/tools/CommandSandbox.h"
#include "agent/tools/NestedRepositories.h"
#include "agent/workspace/BeneathRoot.h"
#include "base/Background.h"
#include "base/DiffEngine.h"
#include "base/Text.h"

#include <QFileInfo>
#include <cerrno>

namespace quorlai {

namespace {

// Whether `path` lies in a git folder: one named .git, one the project's ".git" leads to (through
// a link or a "gitdir:" file), or any folder, the project's included, that holds a repository's
// own files whatever its name, as it would once this write has made its entry there.
bool insideGitFolder(const QString& path, const QString& displayPath, const QString& root) {
    if (displayPath.split(QLatin1Char('/')).contains(QStringLiteral(".git")))
        return true;
    for (const QString& folder : CommandSandbox::gitFolders(root)) {
        if (pathIsWithin(path, folder))
            return true;
    }
    QString added = QFileInfo(path).fileName();
    for (QString folder = QFileInfo(path).path(); pathIsWithin(folder, root);
         folder = QFileInfo(folder).path()) {
        if (NestedRepositories::wouldBeRepository(folder, added))
            return true;
        if (folder == root)
            break;
        added = QFileInfo(folder).fileName();
    }
    return false;
}

// The approval text of a planned write: the diff, or what stands in for it.
QString approvalDetail(const PlannedWrite& planned) {
    const ExistingFile& existing = planned.existing;
    const QString diff =
        DiffEngine::unifiedDiff(planned.displayPath, existing.text.value_or(QString()), planned.newText);
    // A final line break ends the last line; it does not start another.
    const QString& text = planned.newText;
    const qsizetype lines = text.count(QLatin1Char('\n')) + (text.isEmpty() || text.endsWith(u'\n') ? 0 : 1);
    const QString lineCount =
        QString::number(lines) + (lines == 1 ? QStringLiteral(" line") : QStringLiteral(" lines"));
    QString detail;
    if (existing.text)
        detail = diff;
    else if (existing.exists)
        detail = QStringLiteral("Replace %1 (%2). Its current content is not shown: it is too large or not "
                                "UTF-8 text.")
                     .arg(planned.displayPath, lineCount);
    else
        // The whole new content, as an edit shows its change: a new file can run code as well.
        detail = QStringLiteral("Create %1 (%2)").arg(planned.displayPath, lineCount) +
                 (diff.isEmpty() ? QString() : QStringLiteral("\n\n") + diff);
    if (existing.originalNotKept)
        detail +=
            QStringLiteral(" Revert will not be able to restore it: its current content is too large to "
                           "keep or cannot be read.");
    return detail;
}

} // namespace

QCoro::Task<ToolOutput> commitFileWrite(WritePlanner plan, QString toolCallId, ToolContext context) {
    PlannedWrite planned = co_await runInBackground(plan);
    const QString& root = context.scope.root();
    for (;;) {
        // Reads the file system: off the GUI thread. Built in its own statement: g++ 12 mishandles
        // capturing lambdas inside a co_await expression.
        auto gitCheck = runInBackground([path = planned.path, displayPath = planned.displayPath, root] {
            return insideGitFolder(path, displayPath, root);
        });
        if (co_await std::move(gitCheck))
            throw ToolError::failed(
                QStringLiteral(
                    "%1 is inside a git folder. The agent does not write there: git runs the hooks and "
                    "programs named in it. Use git commands instead.")
                    .arg(planned.displayPath));
        // Comparing, diffing and escaping a large text takes long: off the GUI thread. Absent when
        // the file already holds the text.
        auto prepare = runInBackground([planned]() -> std::optional<QString> {
            if (planned.existing.text && text::canonicallyEqual(*planned.existing.text, planned.newText))
                return std::nullopt;
            return escapedForApproval(approvalDetail(planned));
        });
        const std::optional<QString> shownDetail = co_await std::move(prepare);
        if (!shownDetail) {
            co_return ToolOutput{
                planned.displayPath + QStringLiteral(" already has that exact content; nothing was written."),
                QStringLiteral("No change to ") + planned.displayPath, std::nullopt, std::nullopt};
        }
        const ApprovalDecision decision = co_await context.approvals->requestApproval(
            ApprovalRequest::writeFile(escapedForApproval(planned.displayPath), *shownDetail));
        if (decision == ApprovalDecision::deny)
            throw ToolError::denied(QStringLiteral("writing ") + planned.displayPath);

        // The path was resolved inside the root before; from here on only the descriptor walk below the
        // root decides, so a link swapped in meanwhile cannot redirect the write.
        if (planned.path == root || !pathIsWithin(planned.path, root))
            throw WorkspaceScopeError::escapesWorkspace(planned.displayPath);
        const QString relative = planned.path.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
        // The approval may have waited while the user changed the file: what was approved is written
        // only over the content it was made from, read again right before the write.
        auto write = [plan, planned, root, relative]() -> std::optional<PlannedWrite> {
            PlannedWrite now = plan();
            if (now.path != planned.path || now.existing != planned.existing)
                return now;
            try {
                BeneathRoot::writeFile(root, relative, planned.newText.toUtf8(), now.existing.identity);
            } catch (const BeneathRootError& error) {
                // Swapped between that read and the write: planned again from what is there now.
                if (error.errorNumber() != ESTALE)
                    throw;
                return plan();
            }
            return std::nullopt;
        };
        std::optional<PlannedWrite> changed;
        try {
            changed = co_await runInBackground(std::move(write));
        } catch (const BeneathRootError& error) {
            if (error.message().startsWith(QStringLiteral("Could not create folder")))
                throw;
            throw ToolError::failed(
                QStringLiteral("Could not write %1: %2").arg(planned.displayPath, error.message()));
        }
        if (!changed)
            break;
        planned = std::move(*changed);
    }

    const QString oldText = planned.existing.text.value_or(QString());
    struct Difference {
        QString diff;
        QList<DiffHunk> hunks;
    };
    auto difference = runInBackground([oldText, planned] {
        return Difference{DiffEngine::unifiedDiff(planned.displayPath, oldText, planned.newText),
                          DiffEngine::hunks(oldText, planned.newText)};
    });
    Difference made = co_await std::move(difference);
    const QString& diff = made.diff;
    const ExistingFile& existing = planned.existing;
    const QString& displayPath = planned.displayPath;
    const QString& newText = planned.newText;
    const QString& verb = planned.verb;
    PendingEdit edit;
    edit.id = QUuid::createUuid();
    edit.path = displayPath;
    edit.absolutePath = planned.path;
    edit.before = existing.text;
    edit.after = newText;
    edit.hunks = std::move(made.hunks);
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
