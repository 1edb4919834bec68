#pragma once

#include "agent/history/SessionCheckpointStore.h"
#include "agent/history/SnapshotStore.h"
#include "agent/history/SnapshotStoreRegistry.h"
#include "agent/history/WorktreeSession.h"
#include "agent/workspace/WorkspaceScope.h"
#include "base/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace quorlai {

struct CodingSessionSnapshot;
class SessionState;

// The git side of a coding session: its worktree and the actions on its branch, the checkpoints of
// the project folder, and the edits of the agent that wait for the user's review. GUI thread only.
class WorktreeController : public QObject {
    Q_OBJECT

public:
    struct GitActionMessage {
        QUuid id = QUuid::createUuid();
        QString title;
        QString message;
        // A merge that stopped on these files (and was aborted): the user has a next step to take.
        QStringList mergeConflicts;
        friend bool operator==(const GitActionMessage&, const GitActionMessage&) = default;
    };

    // What the controller reads and tells of the session it serves besides its shared state.
    struct Session {
        QString key; // names the worktree's branch folder
        QString dataDirectory;
        std::function<bool()> isRunning;
        std::function<double()> checkpointBudgetSeconds;
        std::function<void(const QString& text, bool isError)> appendNotice;
        std::function<void(const QString&)> setRunActivity;
        // The session's folder changed (a worktree made or discarded): its configuration and MCP
        // servers follow.
        std::function<QCoro::Task<>()> folderChanged;
        // Another session runs in `folder`; asked before a restore.
        std::function<bool(const QString& folder)> otherSessionRunsIn;
    };

    // The run a step is for: it goes on only while that run is the session's current one.
    struct Run {
        CancellationToken cancel;
        std::function<bool()> isCurrent;
    };

    // `snapshotStores` hands out the checkpoint store of the session's folder; it outlives the controller.
    WorktreeController(SessionState& state, Session session, SnapshotStoreRegistry& snapshotStores,
                       QObject* parent = nullptr);

    const std::optional<WorktreeSessionState>& worktree() const { return m_worktree; }
    void setWorktree(std::optional<WorktreeSessionState> worktree);
    int worktreeChangedFileCount() const { return m_worktreeChangedFileCount; }
    std::optional<bool> projectIsGitRepo() const { return m_projectIsGitRepo; }
    const QList<ProjectSnapshot>& projectSnapshots() const { return m_projectSnapshots; }
    const std::optional<GitActionMessage>& gitActionMessage() const { return m_gitActionMessage; }
    void clearGitActionMessage();
    bool isPerformingGitAction() const { return m_isPerformingGitAction; }
    std::optional<WorkspaceScope> effectiveScope() const;
    QStringList extraWritableRoots() const;
    // A saved session's worktree, if its folder is still there, and the edits it had not reviewed.
    void restore(const CodingSessionSnapshot& snapshot);

    // The review list: the agent's edits the user has not kept or reverted yet.
    const QList<PendingEdit>& pendingEdits() const { return m_pendingEdits; }
    void setPendingEdits(QList<PendingEdit> edits);
    std::shared_ptr<SessionCheckpointStore> checkpoints() const { return m_checkpoints; }
    std::shared_ptr<SessionCheckpointStore> newCheckpointStore() const;
    // A fresh holder for the current folder: a late edit of an earlier run lands in the old one.
    void renewCheckpoints() { m_checkpoints = newCheckpointStore(); }
    // Worked out off the GUI thread from a copy of the edits.
    static QCoro::Task<QList<PendingEdit>> consolidatedEdits(std::shared_ptr<SessionCheckpointStore> store);
    // Publishes the review list of `store`, worked out off the GUI thread, while `store` is still the
    // session's (an edit that landed after Stop comes this way too).
    QCoro::Task<> publishEdits(std::shared_ptr<SessionCheckpointStore> store);
    // Takes back the saved edits of a restored session, their hunks worked out off the GUI thread.
    QCoro::Task<> restorePendingEdits(QList<PendingEdit> edits);
    QCoro::Task<> revertPendingEdit(PendingEdit edit);
    QCoro::Task<> keepSelectedHunks(PendingEdit edit, QSet<int> hunkIds);

    // Checkpoints.
    std::shared_ptr<SnapshotStore> snapshotStoreForProject();
    QCoro::Task<> refreshProjectSnapshots();
    QCoro::Task<> restoreCheckpoint(ProjectSnapshot snapshot);
    QCoro::Task<> recordCheckpoint(QString label, std::optional<Run> run);

    // Worktree actions.
    QCoro::Task<> prepareWorktree(QString prompt, std::optional<Run> run);
    QCoro::Task<> refreshGitStatus();
    QCoro::Task<> refreshWorktreeChangedFileCount();
    using WorktreeAction = std::function<QCoro::Task<>(WorktreeSession)>;
    QCoro::Task<> performGitAction(QString failureTitle, WorktreeAction action);
    QCoro::Task<> applyWorktreeChanges(WorktreeSession worktree);
    QCoro::Task<> mergeWorktreeBranch(WorktreeSession worktree);
    QCoro::Task<> pushAndOpenPullRequest(WorktreeSession worktree,
                                         std::shared_ptr<std::optional<QString>> address);
    QCoro::Task<> discardWorktree(WorktreeSession worktree);

Q_SIGNALS:
    void worktreeChanged();
    void gitStateChanged();
    void pendingEditsChanged();
    void persistenceDidChange();

private:
    void setGitActionMessage(const QString& title, const QString& message, QStringList mergeConflicts = {});
    void setPerformingGitAction(bool value);

    SessionState& m_state;
    Session m_session;
    SnapshotStoreRegistry& m_snapshotStores;
    std::optional<WorktreeSessionState> m_worktree;
    int m_worktreeChangedFileCount = 0;
    std::optional<bool> m_projectIsGitRepo;
    QList<ProjectSnapshot> m_projectSnapshots;
    std::optional<GitActionMessage> m_gitActionMessage;
    bool m_isPerformingGitAction = false;
    std::shared_ptr<SnapshotStore> m_snapshotStoreCache;
    bool m_snapshotFailureNoticeShown = false;
    std::shared_ptr<SessionCheckpointStore> m_checkpoints;
    QList<PendingEdit> m_pendingEdits;
};

} // namespace quorlai
