/*
 * Undoes the agent's file edits, whole or hunk by hunk, from a recorded list. consolidatedEdits
 * folds that list into one entry per path; revertLocked walks the raw edits, while keepHunksLocked
 * works from the folded entry. Both compare the file on disk with the agent's last text, do their
 * disk work in a closure given to runInBackground, and change m_edits only after it succeeds. The
 * revert and keep entry points take m_queue's lock first, and those for reviewed edits also check
 * that the entry is still what was seen.
 */
#include "agent/history/SessionCheckpointStore.h"

#include "platform/AppDataFolder.h"
#include "agent/workspace/BeneathRoot.h"
#include "agent/workspace/WorkspaceScope.h"
#include "base/Background.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorlai {
namespace {

const QString kChangedSinceEdit =
    QStringLiteral("the file was changed after the agent's edit, so it was left as it is");
const QString kOutsideProject = QStringLiteral("it is outside the project folder");
const QString kOriginalNotKept = QStringLiteral("its content before the agent's edit was not kept");

// Closes a descriptor when the scope ends.
auto closing(int fd) {
    // The guard must be bound to a named variable; a discarded one would close the descriptor at
    // once.
    return qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
}

QString systemReason(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// The file of an edit as its project root and its path below it; none when it lies elsewhere.
std::optional<std::pair<QString, QString>> placeBelow(const QString& root, const QString& absolutePath) {
    // The root itself is refused, as it leaves no file name to work on.
    if (absolutePath == root || !pathIsWithin(absolutePath, root))
        return std::nullopt;
    // With root "/srv/app", "/srv/app/src/a.txt" is cut at 8 + 1 and gives "src/a.txt"; the root
    // "/" already ends in its slash, so only 1 is cut.
    const QString relative = absolutePath.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Dot components are refused rather than resolved, since openat would follow ".." upwards out
    // of the root.
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")))
        return std::nullopt;
    return std::pair{root, parts.join(QLatin1Char('/'))};
}

// Opens the folder that holds `relative` below `root` one component at a time, never following a
// link; -1 with errno set when a component is missing, a link or not a folder.
int openParentBeneath(const QString& root, const QString& relative) {
    QStringList parts = relative.split(QLatin1Char('/'));
    // For "src/ui/a.txt" only src and ui are opened; the caller handles the last name itself and
    // owns the returned descriptor.
    parts.removeLast();
    int folder = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QString& part : std::as_const(parts)) {
        if (folder < 0)
            break;
        const int next = ::openat(folder, QFile::encodeName(part).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may overwrite errno, which callers read to tell a missing folder from other
        // failures.
        const int error = errno;
        ::close(folder);
        folder = next;
        errno = error;
    }
    return folder;
}

QByteArray fileNameOf(const QString& relative) {
    return QFile::encodeName(relative.section(QLatin1Char('/'), -1));
}

// True when the project file holds exactly what the agent wrote; a missing file counts only when
// `missingIsFine`. A link, a folder or any other non-regular file in its place never counts, and a
// link in a folder of the path is not followed.
bool holdsAgentVersion(const QString& root, const QString& relative, const QString& after,
                       bool missingIsFine) {
    const int folder = openParentBeneath(root, relative);
    // A missing parent folder means the file is missing too, so it gets the same answer.
    if (folder < 0)
        return errno == ENOENT && missingIsFine;
    const auto closeFolder = closing(folder);
    // Non-blocking, so a FIFO put in the file's place cannot hang the check.
    const int file = ::openat(folder, fileNameOf(relative).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0)
        return errno == ENOENT && missingIsFine;
    const auto closeFile = closing(file);
    struct stat info {};
    // Sizes are compared in UTF-8 bytes, not characters: "é" counts as 2.
    const QByteArray expected = after.toUtf8();
    // A different size settles the matter without reading. Past this point the buffer has exactly
    // the file's size, and an empty expected text skips the loop and matches.
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != expected.size())
        return false;
    QByteArray bytes(expected.size(), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero here means the file shrank after fstat, so it no longer holds the expected text.
        if (n <= 0)
            return false;
        done += n;
    }
    return bytes == expected;
}

// Writes through the same walk below the root as the file tools; returns the failure's text, or empty.
QString writeBeneath(const QString& root, const QString& relative, const QByteArray& bytes) {
    // Turns the exception into text so that undo reports failures alike for writing and removing;
    // other exception types pass through.
    try {
        BeneathRoot::writeFile(root, relative, bytes);
    } catch (const BeneathRootError& error) {
        return error.message();
    }
    return {};
}

// Removes a file the agent created, without following a link on the way; nothing there is fine.
QString removeBeneath(const QString& root, const QString& relative) {
    const int folder = openParentBeneath(root, relative);
    if (folder < 0)
        return errno == ENOENT ? QString() : systemReason(errno);
    const auto closeFolder = closing(folder);
    const QByteArray name = fileNameOf(relative);
    struct stat info {};
    // Looks at a link itself, not its target; unlinkat below likewise removes just the link.
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? QString() : systemReason(errno);
    if (S_ISDIR(info.st_mode))
        return systemReason(EISDIR);
    // A file that vanished since the fstatat call counts as removed.
    if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT)
        return systemReason(errno);
    return {};
}

// Undoes one edit on disk; returns the failure's text, or empty.
QString undo(const QString& root, const QString& relative, const PendingEdit& edit) {
    // An empty `before` is still a value and restores an empty file. With neither old text nor old
    // bytes the edit counts as a creation and the file is removed, so callers must rule out
    // originalNotKept beforehand.
    if (edit.before)
        return writeBeneath(root, relative, edit.before->toUtf8());
    if (edit.replacedBytes)
        return writeBeneath(root, relative, *edit.replacedBytes);
    return removeBeneath(root, relative);
}

} // namespace

// placeBelow cuts this root off by its length, so an edit's absolutePath has to begin with the
// same resolved spelling.
SessionCheckpointStore::SessionCheckpointStore(const QString& projectRoot)
    : m_projectRoot(resolvedFolderPath(projectRoot)) {}

QList<DiffHunk> SessionCheckpointStore::hunksBetween(const std::optional<QString>& before,
                                                     const QString& after) {
    // A file that did not exist is compared as empty text, so it gives the same hunks as one that
    // existed but was empty.
    return DiffEngine::hunks(before.value_or(QString()), after);
}

// Does not take m_queue's lock, so an edit can arrive while a revert is waiting for its disk work.
QCoro::Task<void> SessionCheckpointStore::appendEdit(PendingEdit edit) {
    add(std::move(edit));
    co_return;
}

void SessionCheckpointStore::add(PendingEdit edit) {
    m_edits.append(std::move(edit));
}

void SessionCheckpointStore::record(const QString& path, PendingEdit edit) {
    qsizetype first = -1;
    for (qsizetype i = 0; i < m_edits.size(); ++i) {
        if (m_edits[i].path == path) {
            first = i;
            break;
        }
    }
    if (first < 0) {
        m_edits.append(std::move(edit));
        return;
    }
    // Everything removed sits at or after `first`, so that index stays valid for the insert.
    // Recording a over [a1, b1, a2] gives [a, b1], which keeps the files' order.
    m_edits.removeIf([&](const PendingEdit& e) { return e.path == path; });
    m_edits.insert(first, std::move(edit));
}

QList<PendingEdit> SessionCheckpointStore::consolidatedEdits() const {
    QStringList order;
    // The pointers refer to elements of m_edits, which must not change while this map is in use.
    QHash<QString, std::pair<const PendingEdit*, const PendingEdit*>> firstAndLast;
    for (const PendingEdit& edit : m_edits) {
        auto it = firstAndLast.find(edit.path);
        if (it == firstAndLast.end()) {
            order.append(edit.path);
            firstAndLast.insert(edit.path, {&edit, &edit});
        } else {
            it->second = &edit;
        }
    }
    QList<PendingEdit> result;
    for (const QString& path : std::as_const(order)) {
        const auto [first, last] = firstAndLast.value(path);
        // Edits that cancel out are dropped: "a" to "b" and back to "a" leaves no entry. A created
        // file has no `before`, so it stays listed even when its text is empty.
        if (first->before && *first->before == last->after)
            continue;
        if (first->id == last->id) {
            result.append(*first);
            continue;
        }
        // The entry keeps the last edit's id and text but takes its origin from the first: "a" to
        // "b" and "b" to "c" become "a" to "c", with hunks computed afresh.
        PendingEdit entry = *last;
        entry.before = first->before;
        entry.replacedBytes = first->replacedBytes;
        entry.originalNotKept = first->originalNotKept;
        entry.hunks = hunksBetween(first->before, last->after);
        entry.createdAt = first->createdAt;
        result.append(std::move(entry));
    }
    return result;
}

QCoro::Task<void> SessionCheckpointStore::revert(QString path) {
    // The lock lives until this coroutine ends, so it also covers the wait for the disk work.
    auto lock = co_await m_queue.acquire();
    co_await revertLocked(std::move(path));
}

// Expects m_queue's lock to be held; code that already has it calls this instead of revert, which
// would acquire it again.
QCoro::Task<void> SessionCheckpointStore::revertLocked(QString path) {
    QList<PendingEdit> edits;
    for (const PendingEdit& edit : std::as_const(m_edits)) {
        if (edit.path == path)
            edits.append(edit);
    }
    if (edits.isEmpty())
        throw CheckpointError::unknownEdit();
    // Without the file's first content, undoing would delete a file that existed before the agent.
    if (edits.first().originalNotKept)
        throw CheckpointError::restoreFailed(path, kOriginalNotKept);

    // The closure owns copies of the edits and the root, so it does not depend on m_edits, which
    // may grow meanwhile.
    auto undoAll = [edits, root = m_projectRoot] {
        const PendingEdit& newest = edits.last();
        const auto place = placeBelow(root, newest.absolutePath);
        if (!place)
            throw CheckpointError::restoreFailed(newest.path, kOutsideProject);
        const auto& [projectRoot, relative] = *place;
        // Checked once, before the first write, because only the newest text can be on disk. A
        // file already gone is accepted: undoing then recreates it or has nothing to remove.
        if (!holdsAgentVersion(projectRoot, relative, newest.after, true))
            throw CheckpointError::restoreFailed(newest.path, kChangedSinceEdit);
        // Newest to oldest, so the last write leaves the file as it was before the first edit.
        for (auto it = edits.crbegin(); it != edits.crend(); ++it) {
            // Edits sharing a path must also name the same file, since only that file's content
            // was checked.
            if (placeBelow(root, it->absolutePath) != place)
                throw CheckpointError::restoreFailed(it->path, kOutsideProject);
            const QString failure = undo(projectRoot, relative, *it);
            if (!failure.isEmpty())
                throw CheckpointError::restoreFailed(it->path, failure);
        }
    };
    co_await runInBackground(std::move(undoAll));

    // Only the edits undone here leave; an edit added meanwhile stays listed.
    QSet<QUuid> undone;
    for (const PendingEdit& edit : std::as_const(edits))
        undone.insert(edit.id);
    // Reached only when the disk work succeeded; a throw above leaves the list whole for another
    // try.
    m_edits.removeIf([&](const PendingEdit& e) { return undone.contains(e.id); });
}

QCoro::Task<void> SessionCheckpointStore::keepHunks(QString path, QSet<int> hunkIds) {
    auto lock = co_await m_queue.acquire();
    co_await keepHunksLocked(std::move(path), std::move(hunkIds));
}

void SessionCheckpointStore::checkReviewed(const PendingEdit& seen) const {
    for (const PendingEdit& edit : consolidatedEdits()) {
        if (edit.path != seen.path)
            continue;
        // The caller's hunk ids refer to `seen`, so the hunks must match too, or an id could
        // select another change.
        if (edit.after != seen.after || edit.hunks != seen.hunks || edit.before != seen.before)
            throw CheckpointError::changedSinceReview(seen.path);
        return;
    }
    // Also reached when the path's edits cancel out, as consolidatedEdits then lists nothing for
    // it.
    throw CheckpointError::unknownEdit();
}

QCoro::Task<void> SessionCheckpointStore::revertReviewed(PendingEdit seen) {
    auto lock = co_await m_queue.acquire();
    // Checked under the same lock as the revert, so no other queued revert or keep can come
    // between.
    checkReviewed(seen);
    co_await revertLocked(seen.path);
}

QCoro::Task<void> SessionCheckpointStore::keepReviewedHunks(PendingEdit seen, QSet<int> hunkIds) {
    auto lock = co_await m_queue.acquire();
    checkReviewed(seen);
    co_await keepHunksLocked(seen.path, std::move(hunkIds));
}

QCoro::Task<void> SessionCheckpointStore::keepHunksLocked(QString path, QSet<int> hunkIds) {
    std::optional<PendingEdit> entry;
    for (const PendingEdit& edit : consolidatedEdits()) {
        if (edit.path == path)
            entry = edit;
    }
    if (!entry)
        throw CheckpointError::unknownEdit();
    // Keeping no hunk means undoing everything, which may also remove a created file.
    if (hunkIds.isEmpty()) {
        co_await revertLocked(path);
        co_return;
    }
    QList<DiffHunk> chosen;
    for (const DiffHunk& hunk : std::as_const(entry->hunks)) {
        if (hunkIds.contains(hunk.id))
            chosen.append(hunk);
    }
    // With all hunks kept, the file and the list are already right. Ids that match no hunk are
    // ignored.
    if (chosen.size() == entry->hunks.size())
        co_return;
    // Old content that was not text cannot be mixed line by line with the new one.
    if (entry->originalNotKept)
        throw CheckpointError::keepFailed(path, kOriginalNotKept);
    if (entry->replacedBytes)
        throw CheckpointError::keepFailed(path, QStringLiteral("its old content is not UTF-8 text"));

    // Built up from the old text, so the hunks left out simply keep their old lines.
    const QString kept = DiffEngine::apply(chosen, entry->before.value_or(QString()));
    auto write = [root = m_projectRoot, absolutePath = entry->absolutePath, expected = entry->after, kept,
                  path] {
        const auto place = placeBelow(root, absolutePath);
        if (!place)
            throw CheckpointError::keepFailed(path, kOutsideProject);
        const auto& [projectRoot, relative] = *place;
        // Unlike in a revert, a missing file is refused here: writing would bring back a file
        // someone deleted.
        if (!holdsAgentVersion(projectRoot, relative, expected, false))
            throw CheckpointError::keepFailed(path, kChangedSinceEdit);
        const QString failure = writeBeneath(projectRoot, relative, kept.toUtf8());
        if (!failure.isEmpty())
            throw CheckpointError::keepFailed(path, failure);
    };
    co_await runInBackground(std::move(write));

    // `before` stays the original text, so a later revert still goes all the way back. The hunks
    // are computed anew, so ids from the earlier set must not be reused.
    PendingEdit replacement = *entry;
    replacement.after = kept;
    replacement.hunks = hunksBetween(replacement.before, kept);
    // Folds the path's edits into one whose `after` matches the disk, which the next
    // holdsAgentVersion check relies on.
    record(path, std::move(replacement));
}

} // namespace quorlai
