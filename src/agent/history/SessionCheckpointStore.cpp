#include "agent/history/SessionCheckpointStore.h"

#include "base/Background.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

namespace quorlai {
namespace {

const QString kChangedSinceEdit =
    QStringLiteral("the file was changed after the agent's edit, so it was left as it is");

// True when the file holds exactly what the agent wrote; a missing file counts only when `missingIsFine`.
bool holdsAgentVersion(const QString& absolutePath, const QString& after, bool missingIsFine) {
    QFile file(absolutePath);
    if (!file.exists())
        return missingIsFine;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == after.toUtf8();
}

// Writes through a temporary file that replaces the old one; returns the failure's text, or empty.
QString writeAtomically(const QString& absolutePath, const QByteArray& bytes) {
    QSaveFile file(absolutePath);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

// Undoes one edit on disk; returns the failure's text, or empty.
QString undo(const PendingEdit& edit) {
    if (edit.before)
        return writeAtomically(edit.absolutePath, edit.before->toUtf8());
    if (edit.replacedBytes)
        return writeAtomically(edit.absolutePath, *edit.replacedBytes);
    QFile file(edit.absolutePath);
    if (file.exists() && !file.remove())
        return file.errorString();
    return {};
}

} // namespace

QList<DiffHunk> SessionCheckpointStore::hunksBetween(const std::optional<QString>& before,
                                                     const QString& after) {
    return DiffEngine::hunks(before.value_or(QString()), after);
}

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
    m_edits.removeIf([&](const PendingEdit& e) { return e.path == path; });
    m_edits.insert(first, std::move(edit));
}

QList<PendingEdit> SessionCheckpointStore::consolidatedEdits() const {
    QStringList order;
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
        if (first->before && *first->before == last->after)
            continue;
        if (first->id == last->id) {
            result.append(*first);
            continue;
        }
        PendingEdit entry = *last;
        entry.before = first->before;
        entry.replacedBytes = first->replacedBytes;
        entry.hunks = hunksBetween(first->before, last->after);
        entry.createdAt = first->createdAt;
        result.append(std::move(entry));
    }
    return result;
}

QCoro::Task<void> SessionCheckpointStore::revert(QString path) {
    auto lock = co_await m_queue.acquire();
    co_await revertLocked(std::move(path));
}

QCoro::Task<void> SessionCheckpointStore::revertLocked(QString path) {
    QList<PendingEdit> edits;
    for (const PendingEdit& edit : std::as_const(m_edits)) {
        if (edit.path == path)
            edits.append(edit);
    }
    if (edits.isEmpty())
        throw CheckpointError::unknownEdit();

    auto undoAll = [edits] {
        const PendingEdit& newest = edits.last();
        if (!holdsAgentVersion(newest.absolutePath, newest.after, true))
            throw CheckpointError::restoreFailed(newest.path, kChangedSinceEdit);
        for (auto it = edits.crbegin(); it != edits.crend(); ++it) {
            const QString failure = undo(*it);
            if (!failure.isEmpty())
                throw CheckpointError::restoreFailed(it->path, failure);
        }
    };
    co_await runInBackground(std::move(undoAll));

    // Only the edits undone here leave; an edit added meanwhile stays listed.
    QSet<QUuid> undone;
    for (const PendingEdit& edit : std::as_const(edits))
        undone.insert(edit.id);
    m_edits.removeIf([&](const PendingEdit& e) { return undone.contains(e.id); });
}

QCoro::Task<void> SessionCheckpointStore::keepHunks(QString path, QSet<int> hunkIds) {
    auto lock = co_await m_queue.acquire();
    std::optional<PendingEdit> entry;
    for (const PendingEdit& edit : consolidatedEdits()) {
        if (edit.path == path)
            entry = edit;
    }
    if (!entry)
        throw CheckpointError::unknownEdit();
    if (hunkIds.isEmpty()) {
        co_await revertLocked(path);
        co_return;
    }
    QList<DiffHunk> chosen;
    for (const DiffHunk& hunk : std::as_const(entry->hunks)) {
        if (hunkIds.contains(hunk.id))
            chosen.append(hunk);
    }
    if (chosen.size() == entry->hunks.size())
        co_return;
    // Old content that was not text cannot be mixed line by line with the new one.
    if (entry->replacedBytes)
        throw CheckpointError::keepFailed(path, QStringLiteral("its old content is not UTF-8 text"));

    const QString kept = DiffEngine::apply(chosen, entry->before.value_or(QString()));
    auto write = [absolutePath = entry->absolutePath, expected = entry->after, kept, path] {
        if (!holdsAgentVersion(absolutePath, expected, false))
            throw CheckpointError::keepFailed(path, kChangedSinceEdit);
        const QString failure = writeAtomically(absolutePath, kept.toUtf8());
        if (!failure.isEmpty())
            throw CheckpointError::keepFailed(path, failure);
    };
    co_await runInBackground(std::move(write));

    PendingEdit replacement = *entry;
    replacement.after = kept;
    replacement.hunks = hunksBetween(replacement.before, kept);
    record(path, std::move(replacement));
}

} // namespace quorlai
