#pragma once

#include "agent/history/CheckpointError.h"
#include "agent/tools/CheckpointStore.h"
#include "base/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>

namespace quorlai {

// The pending edits of one coding session, in memory only (the tools see it as a CheckpointStore).
// Operations that touch files run one at a time, and they refuse to write over a file that no longer
// holds the agent's last version of it, so the user's own later changes are never lost. Files are
// written and removed only below the project root, through the same link-refusing walk as the file
// tools: a file swapped for a link meanwhile is never followed.
class SessionCheckpointStore : public CheckpointStore {
public:
    explicit SessionCheckpointStore(const QString& projectRoot);

    const QString& projectRoot() const { return m_projectRoot; }

    QCoro::Task<void> appendEdit(PendingEdit edit) override;

    void add(PendingEdit edit);
    // Replaces every edit of `path` by `edit`, at the place of the path's first edit.
    void record(const QString& path, PendingEdit edit);
    // One entry per file whose change is not undone, in the order of each file's first edit.
    QList<PendingEdit> consolidatedEdits() const;
    const QList<PendingEdit>& edits() const { return m_edits; }

    // Puts the file back as it was before the agent's first pending edit (deletes a created file).
    QCoro::Task<void> revert(QString path);
    // Keeps only the hunks of the file's consolidated change whose ids are in `hunkIds`.
    QCoro::Task<void> keepHunks(QString path, QSet<int> hunkIds);

    // The same two, acting only while the file's pending change is still the one the user reviewed
    // (`seen`); otherwise they change nothing and throw changedSinceReview (unknownEdit when the
    // change is gone, for instance reverted already).
    QCoro::Task<void> revertReviewed(PendingEdit seen);
    QCoro::Task<void> keepReviewedHunks(PendingEdit seen, QSet<int> hunkIds);

    static QList<DiffHunk> hunksBetween(const std::optional<QString>& before, const QString& after);

private:
    QCoro::Task<void> revertLocked(QString path);
    QCoro::Task<void> keepHunksLocked(QString path, QSet<int> hunkIds);
    void checkReviewed(const PendingEdit& seen) const;

    QString m_projectRoot;
    QList<PendingEdit> m_edits;
    SerialQueue m_queue;
};

} // namespace quorlai
