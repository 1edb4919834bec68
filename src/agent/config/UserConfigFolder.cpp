/*
 * Creates the user's configuration folder and a starter MCP file in it on demand, leaving existing
 * ones as they are. The file step first ensures the folder, then writes the template under a
 * temporary name and links it into place, so a half-written file never appears under the final
 * name.
 */
#include "agent/config/UserConfigFolder.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorlai {

QString UserConfigFolder::defaultPath() {
    return QDir::home().filePath(QStringLiteral(".quorlai"));
}

bool UserConfigFolder::ensureFolder(const QString& folder) {
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    // Only the parents are made here; the last level is left to mkdir() so that it is created with
    // mode 0700 from the start.
    QDir().mkpath(info.absolutePath());
    // The folder holds hooks and server settings that may carry keys: only its owner may look in.
    if (::mkdir(QFile::encodeName(info.absoluteFilePath()).constData(), 0700) != 0 && errno != EEXIST)
        qWarning().noquote() << "UserConfigFolder: could not create" << folder << ":" << std::strerror(errno);
    // The final check decides, so a folder created meanwhile by another process (EEXIST) counts as
    // success, while a plain file of that name does not.
    return QFileInfo(folder).isDir();
}

QString UserConfigFolder::ensureMCPFile(const QString& folder) {
    const QString path = QDir(folder).filePath(QLatin1String(mcpFileName));
    // exists() follows links and is false for a dangling one, so the link itself is tested as well
    // and left untouched.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return path;
    if (!ensureFolder(folder))
        return path;
    const QByteArray target = QFile::encodeName(path);
    // The temporary file sits in the same folder because link() cannot cross file systems.
    const QByteArray temporary =
        QFile::encodeName(QDir(folder).filePath(QStringLiteral(".mcp.json.") + QUuid::createUuid().toString(QUuid::Id128)));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning().noquote() << "UserConfigFolder: could not write" << path << ":" << std::strerror(errno);
        return path;
    }
    const QByteArray text(mcpTemplate);
    bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    // fsync() stands first so that it runs even after a short write; both must succeed before the
    // file is published.
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    // link() publishes the finished file under its name and fails when a file is already there.
    if (written && ::link(temporary.constData(), target.constData()) != 0 && errno != EEXIST)
        qWarning().noquote() << "UserConfigFolder: could not write" << path << ":" << std::strerror(errno);
    ::unlink(temporary.constData());
    // The path is returned after a failure too, so a caller cannot conclude from it that the file
    // exists.
    return path;
}

} // namespace quorlai
