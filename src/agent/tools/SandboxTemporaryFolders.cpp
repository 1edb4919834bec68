#include "agent/tools/SandboxTemporaryFolders.h"

#include "agent/tools/CommandSandbox.h"
#include "agent/tools/FolderFlags.h"
#include "agent/tools/PackageCacheLinks.h"
#include "agent/workspace/FolderEntries.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <linux/magic.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace quorlai {

namespace {

// What the last lending of the caches into each private temporary folder saw.
std::mutex lentCachesMutex;
std::map<QString, std::vector<PackageCacheLinks::Seen>> lentCaches;

const QLatin1String folderPrefix("quorlai-sandbox-");

// Empties an open folder of the user's, whatever modes a command left on what is in it; links are
// removed, never followed. Folders nested deeper than `depthLeft` stay.
void removeContents(int folder, int depthLeft) {
    std::vector<QByteArray> names;
    for (const FolderEntry& entry : folderEntries(folder).value_or(std::vector<FolderEntry>()))
        names.push_back(entry.name);
    for (const QByteArray& name : names) {
        if (::unlinkat(folder, name.constData(), 0) == 0 || errno != EISDIR || depthLeft == 0)
            continue;
        ::fchmodat(folder, name.constData(), S_IRWXU, 0);
        const int child = ::openat(folder, name.constData(), folderFlags);
        if (child < 0)
            continue;
        removeContents(child, depthLeft - 1);
        ::close(child);
        ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
    }
}

} // namespace

void SandboxTemporaryFolders::removeStale(const QString& temporaryFolder, int quietSeconds) {
    // The precise clock: a change time can lie up to a tick ahead of the coarse one that time() reads, and a
    // folder changed just now would then count as changed in the future.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t quietSince = now.tv_sec - quietSeconds;
    const int parent = ::open(QFile::encodeName(temporaryFolder).constData(), folderFlags);
    if (parent < 0)
        return;
    const QStringList candidates =
        QDir(temporaryFolder).entryList({folderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden);
    for (const QString& name : candidates) {
        const QByteArray encoded = QFile::encodeName(name);
        const int folder = ::openat(parent, encoded.constData(), folderFlags);
        struct stat info {};
        // A running app holds each of its folders locked; one just made may not be locked yet.
        if (folder >= 0 && ::fstat(folder, &info) == 0 && info.st_uid == ::geteuid() &&
            info.st_ctime <= quietSince && ::flock(folder, LOCK_EX | LOCK_NB) == 0) {
            ::fchmod(folder, S_IRWXU);
            removeContents(folder, 512);
            ::unlinkat(parent, encoded.constData(), AT_REMOVEDIR);
        }
        if (folder >= 0)
            ::close(folder);
    }
    ::close(parent);
}

QString SandboxTemporaryFolders::parentFolder() {
    const QString temporary = QDir::tempPath();
    struct statfs info {};
    if (::statfs(QFile::encodeName(temporary).constData(), &info) == 0 && info.f_type != TMPFS_MAGIC)
        return temporary;
    const QString onDisk = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/quorlai-sandbox");
    if (QDir().mkpath(onDisk))
        ::chmod(QFile::encodeName(onDisk).constData(), S_IRWXU);
    return onDisk;
}

QString SandboxTemporaryFolders::forProject(const QString& project) {
    static std::mutex mutex;
    static std::map<QString, QString> folders;
    static std::once_flag sweep;
    std::call_once(sweep, [] { (void)QtConcurrent::run(removeStale, parentFolder(), 60); });
    std::lock_guard lock(mutex);
    QString& folder = folders[CommandSandbox::resolvedPath(CommandSandbox::normalizedPath(project))];
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        // mkdtemp makes it 0700: only this user can see what sandboxed commands leave there. One
        // per project: what a command leaves in /tmp never reaches another project's commands.
        QByteArray pattern =
            QFile::encodeName(parentFolder() + QLatin1Char('/') + folderPrefix + QStringLiteral("XXXXXX"));
        if (::mkdtemp(pattern.data())) {
            // Held until this process ends (the descriptor is never closed): the folder is in use.
            const int held = ::open(pattern.constData(), folderFlags);
            if (held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0)
                ::close(held);
            folder = QFile::decodeName(pattern);
        }
    }
    return folder;
}

namespace {

bool inHostTemporaryFolders(const QString& home) {
    return home.startsWith(QLatin1String("/tmp/")) || home.startsWith(QLatin1String("/var/tmp/"));
}

std::set<QString> toldUnlent;

} // namespace

QString SandboxTemporaryFolders::unlentCachesNotice(const QString& homeDirectory,
                                                    const QString& temporaryDirectory) {
    const QString home = CommandSandbox::resolvedPath(CommandSandbox::normalizedPath(homeDirectory));
    if (temporaryDirectory.isEmpty() || !inHostTemporaryFolders(home))
        return {};
    QStringList present;
    for (const auto& cache : lentPackageCaches) {
        if (QFileInfo(home + QLatin1Char('/') + QLatin1String(cache[0])).isDir())
            present.append(QLatin1String(cache[0]));
    }
    {
        std::lock_guard lock(lentCachesMutex);
        if (present.isEmpty() || !toldUnlent.insert(temporaryDirectory).second)
            return {};
    }
    return QStringLiteral("Note: your home folder %1 is inside %2, which the command sandbox replaces with "
                          "a private folder, so your package caches (%3) cannot be lent to sandboxed "
                          "commands. Offline installs such as `npm ci --offline` find no packages there; "
                          "run them with network access or outside the sandbox.")
        .arg(home,
             home.startsWith(QLatin1String("/tmp/")) ? QStringLiteral("/tmp") : QStringLiteral("/var/tmp"),
             present.join(QStringLiteral(", ")));
}

void SandboxTemporaryFolders::lendPackageCaches(const QString& homeDirectory,
                                                const QString& temporaryDirectory) {
    const QString home = CommandSandbox::resolvedPath(CommandSandbox::normalizedPath(homeDirectory));
    // A home folder in the host's temporary folders lies behind the private one: nothing there shows.
    if (temporaryDirectory.isEmpty() || home == QLatin1String("/") || inHostTemporaryFolders(home))
        return;
    const QString temporary =
        CommandSandbox::resolvedPath(CommandSandbox::normalizedPath(temporaryDirectory));
    std::lock_guard lock(lentCachesMutex);
    std::vector<PackageCacheLinks::Seen>& seen = lentCaches[temporary];
    seen.resize(std::size(lentPackageCaches));
    for (size_t i = 0; i < seen.size(); ++i) {
        // A private folder a command put a link in the way of is its own doing: its commands go
        // without the user's packages.
        (void)PackageCacheLinks::update(home + QLatin1Char('/') + QLatin1String(lentPackageCaches[i][0]),
                                        temporary, QLatin1String(lentPackageCaches[i][1]), seen[i]);
    }
}

} // namespace quorlai
