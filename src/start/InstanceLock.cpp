/*
 * Makes one process per user the primary instance through an flock on a file in a private folder.
 * claim() has resolvePaths() find the folder and build both paths, then opens and locks the file.
 * The open descriptor is the lock, so it stays in the object until destruction. When no folder or
 * lock file can be had, claim() still answers true, and isHeld() tells that case from a lock
 * really held.
 */
#include "start/InstanceLock.h"

#include "start/BuildInfo.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorlai {
namespace {

// A folder that this user owns, that is not a symbolic link, and that no one else may enter.
bool isPrivateDirectory(const QString& path) {
    // lstat looks at the path itself, so a symbolic link is refused even when it leads to a
    // private folder.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The mask 077 covers the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050
    // and fails.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR, or else a folder of ours in the temporary folder.
std::optional<QString> privateDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime))
        return runtime;

    const QString fallback = QDir::tempPath() + QStringLiteral("/quorlai-%1").arg(::geteuid());
    // An existing folder is fine here, as an earlier run may have made it; the check below decides
    // on its owner and mode.
    if (::mkdir(QFile::encodeName(fallback).constData(), 0700) != 0 && errno != EEXIST) {
        qWarning("SingleInstance: cannot make the folder for the instance socket");
        return std::nullopt;
    }
    if (!isPrivateDirectory(fallback)) {
        qWarning().noquote() << "SingleInstance:" << fallback
                             << "is not a private folder of this user; not using it";
        return std::nullopt;
    }
    return fallback;
}

} // namespace

QString InstanceLock::defaultName() {
    const QString identifier = BuildInfo::bundleIdentifier();
    return identifier.isEmpty() ? QStringLiteral("quorlai") : identifier;
}

InstanceLock::InstanceLock(QString name) : m_name(std::move(name)) {}

// The source is left with -1, so its destructor does not close the descriptor and drop the lock.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_name(std::move(other.m_name)), m_socketPath(std::move(other.m_socketPath)),
      m_lockPath(std::move(other.m_lockPath)), m_descriptor(std::exchange(other.m_descriptor, -1)) {}

InstanceLock::~InstanceLock() {
    // Closing lets go of the lock but leaves the file. Removing it could let two instances each
    // lock a different file under the same name.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool InstanceLock::resolvePaths() {
    // Both paths are set together, so a filled socket path means the work is done.
    if (!m_socketPath.isEmpty())
        return true;
    if (m_name.isEmpty() || m_name.contains(u'/') || m_name == u"." || m_name == u"..") {
        qWarning().noquote() << "SingleInstance: unusable instance name" << m_name;
        return false;
    }
    const std::optional<QString> directory = privateDirectory();
    if (!directory)
        return false;
    m_socketPath = *directory + u'/' + m_name + QStringLiteral(".socket");
    m_lockPath = *directory + u'/' + m_name + QStringLiteral(".lock");
    return true;
}

bool InstanceLock::claim() {
    // Locking again through a new descriptor would collide with our own lock and look like another
    // instance.
    if (m_descriptor >= 0)
        return true;
    if (!resolvePaths()) {
        qWarning("SingleInstance: running without the instance socket");
        return true;
    }

    // The lock decides who is primary; the kernel lets go of it when its holder ends, even by a crash.
    const int descriptor =
        ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        qWarning("SingleInstance: cannot open the instance lock; running without the instance socket");
        return true;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close() may change errno.
        const int error = errno;
        ::close(descriptor);
        // Only this error means that another holder has the lock; other failures let the app run
        // alone.
        if (error == EWOULDBLOCK)
            return false;
        qWarning("SingleInstance: cannot take the instance lock; running without the instance socket");
        return true;
    }
    m_descriptor = descriptor;
    return true;
}

} // namespace quorlai
