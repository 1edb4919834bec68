#include "agent/session/WorktreeController.h"

#include "agent/history/CodingSessionSnapshot.h"
#include "agent/history/GitRunner.h"
#include "agent/session/SavedList.h"
#include "agent/session/SessionState.h"
#include "agent/session/WithTimeBudget.h"
#include "base/Background.h"
#include "base/Launch.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>

namespace quorlai {

WorktreeController::WorktreeController(SessionState& state, Session session,
                                       SnapshotStoreRegistry& snapshotStores, QObject* parent)
    : QObject(parent), m_state(state), m_session(std::move(session)), m_snapshotStores(snapshotStores),
      m_checkpoints(newCheckpointStore()) {}

void WorktreeController::setPendingEdits(QList<PendingEdit> edits) {
    if (m_pendingEdits == edits)
        return;
    m_pendingEdits = std::move(edits);
    Q_EMIT pendingEditsChanged();
    Q_EMIT persistenceDidChange();
}

void WorktreeController::setWorktree(std::optional<WorktreeSessionState> worktree) {
    if (m_worktree == worktree)
        return;
    m_worktree = std::move(worktree);
    Q_EMIT worktreeChanged();
    Q_EMIT persistenceDidChange();
}

void WorktreeController::setGitActionMessage(const QString& title, const QString& message,
                                             QStringList mergeConflicts) {
    m_gitActionMessage = GitActionMessage{QUuid::createUuid(), title, message, std::move(mergeConflicts)};
    Q_EMIT gitStateChanged();
}

void WorktreeController::clearGitActionMessage() {
    if (!m_gitActionMessage)
        return;
    m_gitActionMessage.reset();
    Q_EMIT gitStateChanged();
}

void WorktreeController::setPerformingGitAction(bool value) {
    if (m_isPerformingGitAction == value)
        return;
    m_isPerformingGitAction = value;
    Q_EMIT gitStateChanged();
}

std::optional<WorkspaceScope> WorktreeController::effectiveScope() const {
    if (m_worktree)
        return WorkspaceScope(resolvingSymlinks(m_worktree->path));
    return m_state.scope();
}

std::shared_ptr<SessionCheckpointStore> WorktreeController::newCheckpointStore() const {
    const std::optional<WorkspaceScope> scope = effectiveScope();
    return std::make_shared<SessionCheckpointStore>(scope ? scope->root() : QString());
}

QStringList WorktreeController::extraWritableRoots() const {
    if (!m_worktree)
        return {};
    return {m_worktree->gitCommonDir.value_or(QDir(m_worktree->repoRoot).filePath(QStringLiteral(".git")))};
}

void WorktreeController::restore(const CodingSessionSnapshot& snapshot) {
    // The worktree notice follows the restored items, so that it is not lost under them.
    if (snapshot.worktree) {
        const QFileInfo folder(snapshot.worktree->path);
        if (folder.exists() && folder.isDir()) {
            setWorktree(snapshot.worktree);
        } else {
            setWorktree(std::nullopt);
            m_state.setUseWorktree(false);
            m_session.appendNotice(
                QStringLiteral("The worktree for branch ") + snapshot.worktree->branch +
                    QStringLiteral(" no longer exists, so this session now works in the project folder."),
                false);
        }
    }
    // The edits the user had not reviewed, in a holder for the folder the session works in now.
    renewCheckpoints();
    if (auto edits = readAll<PendingEdit>(snapshot.pendingEdits, pendingEditFromJson); !edits.empty())
        launch(restorePendingEdits(QList<PendingEdit>(edits.begin(), edits.end())));
}

// The review list.

QCoro::Task<QList<PendingEdit>>
WorktreeController::consolidatedEdits(std::shared_ptr<SessionCheckpointStore> store) {
    auto copy = std::make_shared<SessionCheckpointStore>(store->projectRoot());
    for (const PendingEdit& edit : store->edits())
        copy->add(edit);
    // Built in its own statement: g++ 12 mishandles capturing lambdas inside a co_await expression.
    auto work = runInBackground([copy] { return copy->consolidatedEdits(); });
    co_return co_await std::move(work);
}

QCoro::Task<> WorktreeController::publishEdits(std::shared_ptr<SessionCheckpointStore> store) {
    QPointer<WorktreeController> self(this);
    if (store != m_checkpoints)
        co_return;
    QList<PendingEdit> edits = co_await consolidatedEdits(store);
    if (self && store == m_checkpoints)
        setPendingEdits(std::move(edits));
}

QCoro::Task<> WorktreeController::restorePendingEdits(QList<PendingEdit> edits) {
    QPointer<WorktreeController> self(this);
    std::shared_ptr<SessionCheckpointStore> store = m_checkpoints;
    // Built in its own statement: g++ 12 mishandles capturing lambdas inside a co_await expression.
    auto work = runInBackground([edits]() mutable {
        for (PendingEdit& edit : edits)
            edit.hunks = SessionCheckpointStore::hunksBetween(edit.before, edit.after);
        return edits;
    });
    edits = co_await std::move(work);
    if (!self || store != m_checkpoints)
        co_return;
    for (const PendingEdit& edit : std::as_const(edits))
        store->add(edit);
    co_await publishEdits(store);
}

// Checkpoints and pending edits.

std::shared_ptr<SnapshotStore> WorktreeController::snapshotStoreForProject() {
    const auto scope = effectiveScope();
    if (!scope)
        return nullptr;
    const QString folder = resolvingSymlinks(scope->root());
    if (m_snapshotStoreCache && m_snapshotStoreCache->projectRoot() == folder)
        return m_snapshotStoreCache;
    if (isRefusedFolder(folder, QDir::homePath()))
        return nullptr;
    m_snapshotStoreCache = m_snapshotStores.store(folder, m_session.dataDirectory);
    return m_snapshotStoreCache;
}

QCoro::Task<> WorktreeController::refreshProjectSnapshots() {
    QPointer<WorktreeController> self(this);
    std::shared_ptr<SnapshotStore> store = snapshotStoreForProject();
    if (!store) {
        if (!m_projectSnapshots.isEmpty()) {
            m_projectSnapshots.clear();
            Q_EMIT gitStateChanged();
        }
        co_return;
    }
    try {
        QList<ProjectSnapshot> snapshots = co_await store->snapshots();
        if (self && m_projectSnapshots != snapshots) {
            m_projectSnapshots = std::move(snapshots);
            Q_EMIT gitStateChanged();
        }
    } catch (const std::exception&) {
    }
}

QCoro::Task<> WorktreeController::restoreCheckpoint(ProjectSnapshot snapshot) {
    QPointer<WorktreeController> self(this);
    if (m_session.isRunning() || m_isPerformingGitAction)
        co_return;
    std::shared_ptr<SnapshotStore> store = snapshotStoreForProject();
    if (!store)
        co_return;
    if (m_session.otherSessionRunsIn(store->projectRoot())) {
        setGitActionMessage(
            QStringLiteral("Could not restore the checkpoint"),
            QStringLiteral("Another session is running in this folder. Stop it or wait for it to "
                           "finish, then restore."));
        co_return;
    }
    setPerformingGitAction(true);
    SnapshotRestoreResult result;
    std::optional<QString> failure;
    try {
        SnapshotRestoreResult restored = co_await store->restore(snapshot.id);
        result = std::move(restored);
    } catch (const Error& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure) {
        setGitActionMessage(QStringLiteral("Could not restore the checkpoint"), *failure);
        co_await refreshProjectSnapshots();
        if (self)
            setPerformingGitAction(false);
        co_return;
    }
    if (!self)
        co_return;
    m_checkpoints = newCheckpointStore();
    setPendingEdits({});
    const qsizetype deleted = result.deleted.size();
    QString notice =
        QStringLiteral("Restored the checkpoint \u201C") + snapshot.label + QStringLiteral("\u201D");
    notice +=
        deleted == 0
            ? QStringLiteral(".")
            : QStringLiteral("; deleted %1 file%2 created since.").arg(deleted).arg(deleted == 1 ? "" : "s");
    notice += QStringLiteral(" The state before it is saved as a checkpoint.");
    m_session.appendNotice(notice, false);
    co_await refreshWorktreeChangedFileCount();
    if (!self)
        co_return;
    co_await refreshProjectSnapshots();
    if (self)
        setPerformingGitAction(false);
}

QCoro::Task<> WorktreeController::revertPendingEdit(PendingEdit edit) {
    QPointer<WorktreeController> self(this);
    std::shared_ptr<SessionCheckpointStore> store = m_checkpoints;
    try {
        // Only the change the user looked at is reverted: a file the agent changed again meanwhile,
        // or one reverted already, is left alone.
        co_await store->revertReviewed(edit);
    } catch (const Error& error) {
        if (self)
            m_state.setLastError(error.message());
        co_return;
    }
    if (!self || store != m_checkpoints)
        co_return;
    co_await publishEdits(store);
    if (!self)
        co_return;
    m_session.appendNotice(QStringLiteral("Reverted ") + edit.path + QStringLiteral("."), false);
}

QCoro::Task<> WorktreeController::keepSelectedHunks(PendingEdit edit, QSet<int> hunkIds) {
    QPointer<WorktreeController> self(this);
    qsizetype kept = 0;
    for (const DiffHunk& hunk : edit.hunks)
        kept += hunkIds.contains(hunk.id) ? 1 : 0;
    const qsizetype total = edit.hunks.size();
    if (kept == 0) {
        co_await revertPendingEdit(edit);
        co_return;
    }
    std::shared_ptr<SessionCheckpointStore> store = m_checkpoints;
    if (kept == total) {
        co_await publishEdits(store);
        co_return;
    }
    try {
        // The store refuses when the file no longer holds the agent's version of it.
        co_await store->keepReviewedHunks(edit, hunkIds);
    } catch (const Error& error) {
        if (self)
            m_state.setLastError(QStringLiteral("Could not update ") + edit.path + QStringLiteral(": ") +
                                 error.message());
        co_return;
    }
    if (!self || store != m_checkpoints)
        co_return;
    co_await publishEdits(store);
    if (!self)
        co_return;
    m_session.appendNotice(QStringLiteral("Kept %1 of %2 change%3 in %4; reverted %5.")
                               .arg(kept)
                               .arg(total)
                               .arg(total == 1 ? QString() : QStringLiteral("s"))
                               .arg(edit.path)
                               .arg(total - kept),
                           false);
}

// Worktree actions.

QCoro::Task<> WorktreeController::refreshWorktreeChangedFileCount() {
    QPointer<WorktreeController> self(this);
    if (!m_worktree) {
        if (m_worktreeChangedFileCount != 0) {
            m_worktreeChangedFileCount = 0;
            Q_EMIT gitStateChanged();
        }
        co_return;
    }
    try {
        const QStringList files =
            co_await WorktreeSession(*m_worktree, m_session.dataDirectory).changedFiles();
        if (self && m_worktreeChangedFileCount != files.size()) {
            m_worktreeChangedFileCount = int(files.size());
            Q_EMIT gitStateChanged();
        }
    } catch (const std::exception&) {
    }
}

QCoro::Task<> WorktreeController::refreshGitStatus() {
    QPointer<WorktreeController> self(this);
    if (const auto& scope = m_state.scope(); !m_projectIsGitRepo && scope) {
        const bool inside = co_await gitIsInsideWorkTree(scope->root());
        if (!self)
            co_return;
        m_projectIsGitRepo = inside;
        Q_EMIT gitStateChanged();
    }
    co_await refreshWorktreeChangedFileCount();
    if (self)
        co_await refreshProjectSnapshots();
}

QCoro::Task<> WorktreeController::performGitAction(QString failureTitle, WorktreeAction action) {
    QPointer<WorktreeController> self(this);
    if (!m_worktree || m_session.isRunning() || m_isPerformingGitAction)
        co_return;
    setPerformingGitAction(true);
    try {
        co_await action(WorktreeSession(*m_worktree, m_session.dataDirectory));
    } catch (const Error& error) {
        if (self)
            setGitActionMessage(failureTitle, error.message());
    } catch (const std::exception& error) {
        if (self)
            setGitActionMessage(failureTitle, QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    co_await refreshWorktreeChangedFileCount();
    if (self)
        setPerformingGitAction(false);
}

QCoro::Task<> WorktreeController::applyWorktreeChanges(WorktreeSession worktree) {
    QPointer<WorktreeController> self(this);
    const WorktreeApplyResult result = co_await worktree.applyToMainCheckout();
    if (!self)
        co_return;
    if (result.succeeded)
        m_session.appendNotice(result.message, false);
    else
        setGitActionMessage(result.conflicts.isEmpty() ? QStringLiteral("Could not apply the changes")
                                                       : QStringLiteral("Applied with conflicts"),
                            result.message);
}

QCoro::Task<> WorktreeController::mergeWorktreeBranch(WorktreeSession worktree) {
    QPointer<WorktreeController> self(this);
    const WorktreeMergeResult result =
        co_await worktree.mergeIntoBase(QStringLiteral("VaverUror: ") + m_state.title());
    if (!self)
        co_return;
    if (result.succeeded)
        m_session.appendNotice(result.message, false);
    else
        setGitActionMessage(QStringLiteral("Merge aborted"), result.message, result.conflicts);
}

QCoro::Task<> WorktreeController::pushAndOpenPullRequest(WorktreeSession worktree,
                                                         std::shared_ptr<std::optional<QString>> address) {
    QPointer<WorktreeController> self(this);
    const QString branch = worktree.state().branch;
    const PullRequestOutcome outcome =
        co_await worktree.openPullRequest(m_state.title(), QString(), std::nullopt, QStringLiteral("origin"));
    if (!self)
        co_return;
    // Only a web page is opened: a pushed branch's host names the address.
    const QString scheme = outcome.url ? QUrl(*outcome.url).scheme().toLower() : QString();
    const bool valid = outcome.url && QUrl(*outcome.url, QUrl::StrictMode).isValid() &&
                       (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    if (!valid) {
        setGitActionMessage(
            QStringLiteral("Branch pushed"),
            QStringLiteral("Pushed ") + branch +
                QStringLiteral(", but the remote host is not GitHub, GitLab or Bitbucket, so there is "
                               "no pull request page to open."));
        co_return;
    }
    m_session.appendNotice(outcome.isComparePage
                               ? QStringLiteral("Pushed ") + branch +
                                     QStringLiteral(". Opening the compare page.")
                               : QStringLiteral("Opened pull request ") + *outcome.url + QStringLiteral("."),
                           false);
    if (address)
        *address = outcome.url;
}

QCoro::Task<> WorktreeController::discardWorktree(WorktreeSession worktree) {
    QPointer<WorktreeController> self(this);
    if (m_session.isRunning() || m_isPerformingGitAction) {
        setGitActionMessage(
            QStringLiteral("Could not discard the worktree"),
            QStringLiteral("Stop the run or wait for the git action to finish, then discard."));
        co_return;
    }
    setPerformingGitAction(true);
    const QString branch = worktree.state().branch;
    try {
        co_await worktree.discard();
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    // A worktree folder that is still there was not discarded: say so and keep the session on it,
    // so nothing points away from a branch that may still hold the work.
    if (QFileInfo::exists(worktree.state().path)) {
        setPerformingGitAction(false);
        setGitActionMessage(
            QStringLiteral("Could not discard the worktree"),
            QStringLiteral("The worktree folder ") + worktree.state().path +
                QStringLiteral(" could not be removed. The branch and its worktree are kept."));
        co_return;
    }
    setWorktree(std::nullopt);
    m_state.setUseWorktree(false);
    m_snapshotStoreCache.reset();
    m_checkpoints = newCheckpointStore();
    setPendingEdits({});
    co_await m_session.folderChanged();
    if (!self)
        co_return;
    m_session.appendNotice(
        QStringLiteral("Discarded branch ") + branch + QStringLiteral(" and its worktree."), false);
    setPerformingGitAction(false);
}

// Run preparation.

QCoro::Task<> WorktreeController::prepareWorktree(QString prompt, std::optional<Run> run) {
    QPointer<WorktreeController> self(this);
    if (!m_state.useWorktree() || m_worktree || !m_state.scope() || !run || run->cancel.isCancelled())
        co_return;
    const WorkspaceScope scope = *m_state.scope();
    const bool inside = co_await gitIsInsideWorkTree(scope.root());
    if (!self)
        co_return;
    m_projectIsGitRepo = inside;
    Q_EMIT gitStateChanged();
    if (!inside || !run->isCurrent() || run->cancel.isCancelled())
        co_return;
    try {
        WorktreeSessionState state =
            co_await WorktreeSession::create(scope.root(), m_session.dataDirectory, m_session.key, prompt);
        if (!self)
            co_return;
        setWorktree(state);
        co_await m_session.folderChanged();
        if (!self)
            co_return;
        m_session.appendNotice(
            QStringLiteral("Working on branch ") + state.branch +
                QStringLiteral(" in a separate worktree. Use the Branch menu to apply, merge or open a pull "
                               "request."),
            false);
    } catch (const Error& error) {
        if (!self)
            co_return;
        m_state.setUseWorktree(false);
        m_session.appendNotice(
            QStringLiteral("Could not create a worktree, so this session works in the project folder: ") +
                error.message(),
            true);
    }
}

QCoro::Task<> WorktreeController::recordCheckpoint(QString label, std::optional<Run> run) {
    QPointer<WorktreeController> self(this);
    std::shared_ptr<SnapshotStore> store = snapshotStoreForProject();
    if (!store || !run || run->cancel.isCancelled())
        co_return;
    m_session.setRunActivity(QStringLiteral("Recording a checkpoint\u2026"));
    const auto recorded = qScopeGuard([self] {
        if (self)
            self->m_session.setRunActivity({});
    });
    const SnapshotEligibility eligibility = co_await store->checkEligibility();
    if (!self)
        co_return;
    if (eligibility == SnapshotEligibility::tooLarge) {
        if (!m_snapshotFailureNoticeShown) {
            m_snapshotFailureNoticeShown = true;
            m_session.appendNotice(
                QStringLiteral("Checkpoints are off for this folder: it is too large to snapshot. Open a "
                               "git repository or a smaller folder."),
                false);
        }
        co_return;
    }
    std::optional<QString> id;
    try {
        // The snapshot goes on in the background when the budget runs out or the run is stopped.
        auto race = withTimeBudget<QString>(
            m_session.checkpointBudgetSeconds(),
            [store, label]() { return store->snapshot(label, true, true); }, run->cancel);
        std::optional<QString> made = co_await std::move(race);
        id = std::move(made);
    } catch (const Error& error) {
        if (self && !m_snapshotFailureNoticeShown) {
            m_snapshotFailureNoticeShown = true;
            m_session.appendNotice(QStringLiteral("Could not record a checkpoint: ") + error.message(), true);
        }
        co_return;
    }
    if (!self || run->cancel.isCancelled())
        co_return;
    if (id) {
        m_snapshotFailureNoticeShown = false;
        co_await refreshProjectSnapshots();
        co_return;
    }
    if (!m_snapshotFailureNoticeShown) {
        m_snapshotFailureNoticeShown = true;
        m_session.appendNotice(
            QStringLiteral("Skipped the checkpoint for this run: recording it took longer than %1 seconds. "
                           "It keeps going in the background.")
                .arg(int(m_session.checkpointBudgetSeconds())),
            false);
    }
}

} // namespace quorlai
