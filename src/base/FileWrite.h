#pragma once

#include <QByteArray>
#include <QString>

namespace quorlai {

// How a write of one of the app's files ended. A failed write leaves the file as it was.
struct FileWriteResult {
    enum class Problem { none, diskFull, readOnly, denied, other };

    Problem problem = Problem::none;
    // The system's own words, for the log.
    QString detail;

    bool ok() const { return problem == Problem::none; }
    // One sentence a user can act on ("The disk is full.").
    QString reason() const;
};

// What keeps files from being written in `folder`, judged from the folder itself: a full disk, a
// read-only or foreign folder; none when nothing does.
FileWriteResult::Problem writeProblemIn(const QString& folder);

// Replaces the file at `path` with `bytes` in one step, creating its folder; `ownerOnly` makes the file
// readable by its owner only before any byte is in it. The old file is replaced only once every byte
// of the new one is written, so a full disk never leaves a short or empty file behind.
FileWriteResult writeFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly = false);

} // namespace quorlai
