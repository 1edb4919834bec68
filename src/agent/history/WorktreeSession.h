#pragma once

#include "agent/history/GitRunner.h"
#include "agent/history/WorktreeSessionState.h"
#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <optional>

namespace quorlai {

class WorktreeError : public Error {
public:
    enum class Kind { addFailed, noCommits };

    static WorktreeError addFailed(const QString& message) {
        return {Kind::addFailed, QStringLiteral("git worktree add failed: ") + message};
    }
    static WorktreeError noCommits() {
        return {Kind::noCommits,
                QStringLiteral(
                    "The repository has no commits yet, so a worktree session cannot start from HEAD.")};
    }
    Kind kind() const { return m_kind; }

private:
    WorktreeError(Kind kind, QString message) : Error(std::move(message)), m_kind(kind) {}
    Kind m_kind;
};

struct PullRequestOutcome {
    std::optional<QString> url;
    bool isComparePage = false;
    bool operator==(const PullRequestOutcome&) const = default;
};

struct WorktreeApplyResult {
    bool succeeded = false;
    QStringList changedFiles;
    QStringList conflicts;
    QString message;
    bool operator==(const WorktreeApplyResult&) const = default;
};

struct WorktreeMergeResult {
    bool succeeded = false;
    QStringList conflicts;
    QString message;
    bool operator==(const WorktreeMergeResult&) const = default;
};

// Every branch the app creates for a worktree session starts with this.
inline constexpr const char* worktreeBranchPrefix = "vaveruror/";

// Branch slug of a prompt: ASCII letters and digits, runs of anything else as one "-", at most 40.
QString worktreeBranchSlug(const QString& text);
// A folder name made of letters, digits, "-", "." and "_" that does not start with ".".
QString worktreeFolderName(const QString& text);
// Percent-encodes each "/"-separated piece of `text`.
QString percentEncodedPath(const QString& text);
// The paths git reports as unmerged in `folder`; never throws.
QCoro::Task<QStringList> unmergedPaths(QString folder);
// True when the user's login shell finds gh; never throws.
QCoro::Task<bool> ghIsAvailable();

// A session's own git worktree and the ways its work goes back to the user's checkout. The data
// folder is the one the worktree was created under; discard deletes folders only inside it, and
// the branch only when it is one of the app's own beside such a folder.
class WorktreeSession {
public:
    WorktreeSession(WorktreeSessionState state, QString dataDirectory);

    const WorktreeSessionState& state() const { return m_state; }

    static QCoro::Task<WorktreeSessionState> create(QString projectFolder, QString dataDirectory,
                                                    QString folderNameSource, QString branchNameSource);

    // Pull requests (gh through the login shell) or the hosting site's page.
    QCoro::Task<PullRequestOutcome> openPullRequest(QString title, QString body,
                                                    std::optional<QString> baseBranch, QString remote) const;
    static std::optional<QString> compareURL(const QString& remoteURL, const QString& base,
                                             const QString& branch);

    // What the worktree changed since its base commit, and applying it to the main checkout.
    QCoro::Task<QString> currentTree() const;
    // The worktree as the app's git reads it, and the main checkout as it writes it.
    GitWorkTree workTree() const;
    GitWorkTree mainCheckout() const;
    QCoro::Task<QByteArray> binaryDiff() const;
    QCoro::Task<QStringList> changedFiles() const;
    QCoro::Task<WorktreeApplyResult> applyToMainCheckout() const;

    // Hand-back through git itself, and giving the worktree up.
    QCoro::Task<std::optional<QString>> commitPendingChanges(QString message) const;
    QCoro::Task<WorktreeMergeResult> mergeIntoBase(QString message) const;
    QCoro::Task<void> push(QString remote, QString message) const;
    QCoro::Task<void> discard() const;

    bool operator==(const WorktreeSession& other) const { return m_state == other.m_state; }

private:
    WorktreeSessionState m_state;
    QString m_dataDirectory;
};

} // namespace quorlai
