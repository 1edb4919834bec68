#pragma once

#include "agent/history/GitRunner.h"
#include "base/Error.h"
#include "base/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace quorlai {

enum class SnapshotEligibility { allowed, tooLarge };

struct SnapshotSizeAssessment {
    qint64 files = 0;
    qint64 bytes = 0;
    bool exceeded = false;
    bool operator==(const SnapshotSizeAssessment&) const = default;
};

struct ProjectSnapshot {
    QString id;
    QString commit;
    QString label;
    QDateTime timestamp;
    bool operator==(const ProjectSnapshot&) const = default;
};

struct SnapshotRestoreResult {
    QStringList deleted;
    std::optional<QString> beforeRestoreId;
    bool operator==(const SnapshotRestoreResult&) const = default;
};

class SnapshotStoreError : public Error {
public:
    static SnapshotStoreError unknownSnapshot(const QString& id) {
        return SnapshotStoreError(QStringLiteral("Unknown snapshot ") + id);
    }

private:
    using Error::Error;
};

// Folders that are never snapshotted: "/", the home folder and its Documents, Desktop and Downloads.
bool isRefusedFolder(const QString& folder, const QString& homeFolder);
// Counts the files below `root` (skipping dependency and cache folders) until a limit is passed.
SnapshotSizeAssessment assessProjectSize(const QString& root, qint64 fileLimit, qint64 byteLimit);
// The one-line commit subject of a snapshot label.
QString snapshotSubject(const QString& label);

// Snapshots of one project folder in a private bare repository under the data folder, on the ref
// "refs/vaveruror/snapshots". The project's own repository is never used. Operations run one at a time
// (main thread); a caller that stops waiting leaves the running operation to finish.
class SnapshotStore {
public:
    struct ChainEntry {
        ProjectSnapshot snapshot;
        QString tree;
        QString message;
    };

    static constexpr const char* snapshotRef = "refs/vaveruror/snapshots";
    static constexpr const char* snapshotEmail = "snapshots@vaveruror.localhost";

    SnapshotStore(const QString& projectRoot, const QString& dataDirectory);

    const QString& projectRoot() const { return m_projectRoot; }
    const QString& dataDirectory() const { return m_dataDirectory; }
    const QString& gitDir() const { return m_gitDir; }
    int maxSnapshots() const { return m_maxSnapshots; }
    int pruneThreshold() const;
    void setLimits(qint64 fileLimit, qint64 byteLimit);

    QCoro::Task<SnapshotEligibility> checkEligibility();

    // The id of the snapshot that now describes the folder. An unchanged folder adds nothing, unless
    // `labelUnchanged`: a run's checkpoint is listed under its own prompt even when the run before
    // it changed nothing.
    QCoro::Task<QString> snapshot(QString label, bool prune = true, bool labelUnchanged = false);
    // Newest first, at most maxSnapshots().
    QCoro::Task<QList<ProjectSnapshot>> snapshots();
    // Puts the folder back to the snapshot `id`, after a safety snapshot of its current state.
    QCoro::Task<SnapshotRestoreResult> restore(QString id);
    // Drops all but the newest `keep` snapshots; returns how many were dropped.
    QCoro::Task<int> prune(int keep);

    // Building blocks, also used by tests.
    QCoro::Task<GitResult> git(QStringList args, std::optional<QByteArray> input = std::nullopt,
                               GitEnvironment overrides = {}, bool allowFailure = false);
    // For a command that reads the folder's files or writes them: run where a link leads nowhere outside.
    QCoro::Task<GitResult> gitOnFolder(QStringList args, bool writesFiles, bool allowFailure = false);
    QCoro::Task<void> ensureRepository();
    QCoro::Task<std::optional<QString>> currentSnapshotCommit();
    QCoro::Task<QList<ChainEntry>> listChain();
    QCoro::Task<ChainEntry> findEntry(QString id);
    QCoro::Task<QStringList> trackedPaths(std::optional<QString> tree);
    static ChainEntry parseChainEntry(const QString& record);

private:
    QCoro::Task<QString> snapshotLocked(QString label, bool prune, bool labelUnchanged = false);
    // Packs the objects of the project's current commit into a repository that has no pack yet.
    QCoro::Task<void> seedFromProjectRepository();
    QCoro::Task<int> pruneLocked(int keep);

    QString m_projectRoot;
    QString m_dataDirectory;
    int m_maxSnapshots = 50;
    QString m_gitDir;
    bool m_initialised = false;
    qint64 m_fileLimit = 20000;
    qint64 m_byteLimit = 1073741824;
    std::optional<SnapshotEligibility> m_eligibility;
    SerialQueue m_queue;
};

} // namespace quorlai
