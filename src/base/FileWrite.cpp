#include "base/FileWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quorlai {
namespace {

FileWriteResult failure(const QString& folder, QString detail) {
    const FileWriteResult::Problem problem = writeProblemIn(folder);
    return {problem == FileWriteResult::Problem::none ? FileWriteResult::Problem::other : problem,
            std::move(detail)};
}

} // namespace

QString FileWriteResult::reason() const {
    switch (problem) {
    case Problem::none:
        return {};
    case Problem::diskFull:
        return QStringLiteral("The disk is full.");
    case Problem::readOnly:
        return QStringLiteral("The folder is read-only.");
    case Problem::denied:
        return QStringLiteral("The folder belongs to another user.");
    case Problem::other:
        break;
    }
    return QStringLiteral("The file could not be written (%1).").arg(detail);
}

FileWriteResult::Problem writeProblemIn(const QString& folder) {
    // The nearest folder that exists: the one asked for may be what could not be made.
    QString existing = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo::exists(existing) && existing != QFileInfo(existing).path())
        existing = QFileInfo(existing).path();
    const QByteArray native = QFile::encodeName(existing);
    struct statvfs disk {};
    if (::statvfs(native.constData(), &disk) == 0) {
        if (disk.f_flag & ST_RDONLY)
            return FileWriteResult::Problem::readOnly;
        // Root may write into the blocks kept back for it, so the count of free blocks for others
        // would call a usable disk full.
        const auto available = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
        if (available == 0 || (disk.f_files > 0 && disk.f_favail == 0))
            return FileWriteResult::Problem::diskFull;
    }
    if (::access(native.constData(), W_OK) != 0)
        return errno == EROFS || QFileInfo(existing).ownerId() == ::geteuid()
                   ? FileWriteResult::Problem::readOnly
                   : FileWriteResult::Problem::denied;
    return FileWriteResult::Problem::none;
}

FileWriteResult writeFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return failure(folder, QStringLiteral("the folder could not be created"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(folder, file.errorString());
    if (ownerOnly)
        ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    // write() only fills Qt's buffer, and commit() renames the temporary file over the old one even when
    // writing the buffer out failed: every byte must be on the disk before the commit.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError ||
        file.size() != bytes.size()) {
        // Judged while the partial file still takes its room.
        FileWriteResult result = failure(folder, file.errorString());
        file.cancelWriting();
        return result;
    }
    if (!file.commit())
        return failure(folder, file.errorString());
    return {};
}

} // namespace quorlai
