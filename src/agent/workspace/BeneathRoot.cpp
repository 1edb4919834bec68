/*
 * Opens, reads and replaces files by walking a path one component at a time, each opened relative
 * to the descriptor of the folder above. openOneBeneath() is the single step of readFile() and
 * writeFile(), and uses openat2 or falls back to openat according to a process-wide state that the
 * first attempt settles. openWithoutLinks() applies the same refusal of links to absolute paths.
 * Folder descriptors are held by OwnedDescriptor, so a throw or an early return closes them.
 */
#include "agent/workspace/BeneathRoot.h"

#include <QFile>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorlai {

namespace {

// Sole owner of a file descriptor, with -1 meaning none. Moving leaves -1 behind, so a descriptor
// is closed once. That matters because a number closed twice may by then belong to a file opened
// elsewhere in the process.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd = -1) : m_fd(fd) {}
    ~OwnedDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        // Without this test, assigning an object to itself would close the descriptor it is meant
        // to keep.
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString openFailureReason(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// 0 unknown, 1 available, 2 missing.
// The "Umask:" line of /proc/self/status (an octal number); 022 where it cannot be read.
mode_t processUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            // mid(6) drops "Umask:" and the rest is read in base 8, so "0022" gives octal 022, and
            // a new file asked for with 0666 ends up as 0644.
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(mask & 0777);
        }
    }
    return 0022;
}

// Shared by all threads. It starts at 0 and moves to 1 or 2 with the first openat2 attempt, so a
// kernel without the call is not asked again for each component.
std::atomic<int> openat2State{0};

// Opens one component, not a path. The openat fallback depends on this, because O_NOFOLLOW guards
// only the last component of a name and would follow links in the folders before it.
int openOneBeneath(int dirfd, const QByteArray& name, int flags, mode_t mode) {
    if (openat2State.load() != 2) {
        open_how how{};
        how.flags = static_cast<__u64>(flags | O_CLOEXEC);
        // openat2 rejects a non-zero mode with EINVAL unless a file is being created.
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, dirfd, name.constData(), &how, sizeof how);
        // Any other error still proves that the kernel has the call: ENOENT for a missing name,
        // for instance, sets the state to 1 and goes back to the caller as the real result.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            openat2State.store(1);
            return static_cast<int>(fd);
        }
        openat2State.store(2); // no openat2 here (or a filter forbids it): use the plain walk
    }
    return ::openat(dirfd, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

} // namespace

bool BeneathRoot::hasOpenat2() {
    // Opens the current folder only for its effect on the state; the descriptor is closed at the
    // end of the block.
    if (openat2State.load() == 0) {
        OwnedDescriptor probe(openOneBeneath(AT_FDCWD, QByteArrayLiteral("."), O_RDONLY | O_DIRECTORY, 0));
    }
    return openat2State.load() == 1;
}

void BeneathRoot::setPlainWalkForTesting(bool plainWalk) {
    // Storing 0 rather than 1 makes the next open find out again what the kernel supports.
    openat2State.store(plainWalk ? 2 : 0);
}

int BeneathRoot::openWithoutLinks(const QString& absolutePath, int flags) {
    const QByteArray path = QFile::encodeName(absolutePath);
    if (!path.startsWith('/')) {
        errno = EINVAL;
        return -1;
    }
    if (hasOpenat2()) {
        // One call for the whole path: any link on the way fails it.
        open_how how{};
        how.flags = static_cast<__u64>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how));
    }
    // The leading slash and doubled slashes leave empty parts, which are dropped: "/a//b" becomes
    // a, b.
    QList<QByteArray> parts = path.split('/');
    parts.removeAll(QByteArray());
    // O_PATH gives a descriptor that serves only as a starting point for openat, so a folder needs
    // search permission but not read permission to be passed through.
    OwnedDescriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parts.isEmpty())
        return ::open("/", flags | O_CLOEXEC);
    const QByteArray last = parts.takeLast();
    for (const QByteArray& part : parts) {
        if (part == "..") {
            errno = EINVAL;
            return -1;
        }
        OwnedDescriptor next(
            ::openat(folder.get(), part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return -1;
        // The move closes the parent folder, so only one folder stays open however deep the path
        // is.
        folder = std::move(next);
    }
    return ::openat(folder.get(), last.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
}

int BeneathRoot::openRegularFileWithoutLinks(const QString& absolutePath) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer forever.
    const int fd = openWithoutLinks(absolutePath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // After a failed fstat, info is still all zeros, so the error falls to EINVAL.
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        // Set after close(), which could otherwise overwrite the errno the caller reads.
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

// The components of a path below the root; EINVAL for an empty one or one with "." or "..".
QStringList partsBelowRoot(const QString& relativePath) {
    // Empty parts are skipped, so "/etc/x" means etc/x below the root and not the system's folder.
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")))
        throw BeneathRootError(openFailureReason(EINVAL), EINVAL);
    return parts;
}

// The root itself is opened in the ordinary way, so links in its own path are followed. The
// refusal of links starts with the components below it.
OwnedDescriptor openRoot(const QString& root) {
    OwnedDescriptor folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw BeneathRootError(openFailureReason(errno), errno);
    return folder;
}

} // namespace

BeneathRoot::ReadFile BeneathRoot::readFile(const QString& root, const QString& relativePath, qint64 limit) {
    QStringList parts = partsBelowRoot(relativePath);
    // takeLast() also removes the file name from parts, leaving only folders for the loop below.
    const QByteArray fileName = QFile::encodeName(parts.takeLast());
    OwnedDescriptor folder = openRoot(root);
    for (const QString& part : parts) {
        OwnedDescriptor next(
            openOneBeneath(folder.get(), QFile::encodeName(part), O_RDONLY | O_DIRECTORY, 0));
        if (next.get() < 0)
            throw BeneathRootError(openFailureReason(errno), errno);
        folder = std::move(next);
    }
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer forever.
    OwnedDescriptor file(openOneBeneath(folder.get(), fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0));
    if (file.get() < 0)
        throw BeneathRootError(openFailureReason(errno), errno);
    // Every check is of the opened descriptor, never of the name again.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw BeneathRootError(openFailureReason(errno), errno);
    if (!S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        throw BeneathRootError(openFailureReason(error), error);
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    ReadFile read;
    read.identity = FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
    char buffer[65536];
    // Reads until one byte past the limit, so the caller can tell a file that fits from one that
    // is too long. With a limit of 10 and a large file, the first pass appends min(65536, 11) = 11
    // bytes and the loop ends; a file of exactly 10 bytes ends at n == 0.
    while (read.bytes.size() <= limit) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw BeneathRootError(openFailureReason(errno), errno);
        if (n == 0)
            break;
        read.bytes.append(buffer, qsizetype(std::min<qint64>(n, limit + 1 - read.bytes.size())));
    }
    return read;
}

void BeneathRoot::writeFile(const QString& root, const QString& relativePath, const QByteArray& bytes,
                            const std::optional<FileIdentity>& expected) {
    QStringList parts = partsBelowRoot(relativePath);
    const QByteArray fileName = QFile::encodeName(parts.takeLast());

    OwnedDescriptor folder = openRoot(root);
    for (const QString& part : parts) {
        const QByteArray name = QFile::encodeName(part);
        OwnedDescriptor next(openOneBeneath(folder.get(), name, O_RDONLY | O_DIRECTORY, 0));
        if (next.get() < 0 && errno == ENOENT) {
            // EEXIST is accepted because another process may have created the folder since the
            // open failed. The open after it decides: a link placed there is refused like any
            // other.
            if (::mkdirat(folder.get(), name.constData(), 0777) != 0 && errno != EEXIST) {
                const int error = errno;
                throw BeneathRootError(
                    QStringLiteral("Could not create folder %1: %2").arg(part, openFailureReason(error)),
                    error);
            }
            next = OwnedDescriptor(openOneBeneath(folder.get(), name, O_RDONLY | O_DIRECTORY, 0));
        }
        if (next.get() < 0) {
            const int error = errno;
            throw BeneathRootError(
                QStringLiteral("Could not create folder %1: %2").arg(part, openFailureReason(error)), error);
        }
        folder = std::move(next);
    }

    // Stays 0644 when the name belongs to something that is neither a folder nor a regular file,
    // such as a link, whose own mode bits say nothing useful.
    mode_t mode = 0666 & ~0022;
    struct stat existing {};
    if (::fstatat(folder.get(), fileName.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode))
            throw BeneathRootError(openFailureReason(EISDIR), EISDIR);
        // The mask keeps the permission bits along with set-user-ID, set-group-ID and sticky, and
        // drops the file type.
        if (S_ISREG(existing.st_mode))
            mode = existing.st_mode & 07777;
    } else {
        // A new file gets the permissions the user's umask allows. Read without setting it: umask()
        // would change it for every thread of the process for a moment.
        mode = 0666 & ~processUmask();
    }

    // One generator per thread, as the engine may not be used from several threads without a lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const QByteArray temporaryName =
        "." + fileName + ".quorlai-" + QByteArray::number(static_cast<qulonglong>(random()), 36);
    // O_EXCL makes the open fail if the temporary name is already taken, so nobody else's file is
    // written into. The name is in the target's folder because a rename cannot cross file systems.
    OwnedDescriptor file(openOneBeneath(folder.get(), temporaryName, O_WRONLY | O_CREAT | O_EXCL, mode));
    if (file.get() < 0)
        throw BeneathRootError(openFailureReason(errno), errno);
    // Takes the error as a value, read before unlinkat can change errno. Every failure after the
    // temporary file exists has to go through here, or that file would be left behind.
    auto fail = [&](int error) {
        ::unlinkat(folder.get(), temporaryName.constData(), 0);
        throw BeneathRootError(openFailureReason(error), error);
    };
    ::fchmod(file.get(), mode); // O_CREAT's mode is cut by the umask; keep the old file's bits
    qsizetype written = 0;
    // write() may take fewer bytes than asked. If it takes 4 of 10, the next pass starts at offset
    // 4 with 6 left.
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(file.get(), bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        written += n;
    }
    // Flushed before the rename, so that after a crash the name does not lead to a file whose
    // content never reached the disk.
    if (::fsync(file.get()) != 0)
        fail(errno);
    // Checked as late as possible, after the slow writing and flushing, to keep the time between
    // this look and the rename short.
    if (expected) {
        // The name may have been swapped (for a link, another file) since the read: then this
        // content, made from what was read, is not written over what is there now.
        struct stat now {};
        if (::fstatat(folder.get(), fileName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(now.st_mode) || FileIdentity{quint64(now.st_dev), quint64(now.st_ino)} != *expected)
            fail(ESTALE);
    }
    // renameat replaces whatever entry has the name, a link included, without following it.
    if (::renameat(folder.get(), temporaryName.constData(), folder.get(), fileName.constData()) != 0)
        fail(errno);
}

} // namespace quorlai
