#include "agent/tools/PackageCacheLinks.h"

#include "agent/tools/FolderFlags.h"
#include "agent/workspace/BeneathRoot.h"
#include "agent/workspace/FolderEntries.h"

#include <QFile>
#include <QScopeGuard>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace quorlai {

namespace {

// The folder `name` in the private folder `parent`, made when missing; -1 when something else is
// there (a link or a file a command left: it stays, and nothing is linked below it).
int privateFolderAt(int parent, const char* name, bool* made = nullptr) {
    int fd = ::openat(parent, name, folderFlags);
    if (fd < 0 && errno == ENOENT && ::mkdirat(parent, name, 0700) == 0) {
        fd = ::openat(parent, name, folderFlags);
        if (made)
            *made = true;
    }
    return fd;
}

struct Linker {
    const PackageCacheLinks::Seen& before;
    PackageCacheLinks::Seen& next;
    qint64 settledBefore = 0;

    // What the update before saw of the folder, when it is the same folder with the same times, and
    // those were settled then.
    const PackageCacheLinks::SeenFolder* unchanged(const QByteArray& relative,
                                                   const struct stat& info) const {
        const auto found = before.folders.find(relative);
        if (found == before.folders.end())
            return nullptr;
        return NestedRepositories::isUnchanged(found->second, info, settledBefore) ? &found->second : nullptr;
    }

    // Links what lies in the user's folder `userFd` (at `userPath`, `relative` below the cache
    // folder, with `info`) into the private folder `privateFd`. A private folder just made lists
    // everything.
    void visit(int userFd, const QByteArray& userPath, const QByteArray& relative, const struct stat& info,
               int privateFd, bool fresh) {
        PackageCacheLinks::SeenFolder folder;
        folder.device = info.st_dev;
        folder.inode = info.st_ino;
        folder.modified = nanoseconds(info.st_mtim);
        folder.changed = nanoseconds(info.st_ctim);
        const PackageCacheLinks::SeenFolder* seen = fresh ? nullptr : unchanged(relative, info);
        if (seen) {
            folder.subfolders = seen->subfolders;
        } else {
            const std::optional<std::vector<FolderEntry>> entries = folderEntries(userFd);
            if (!entries)
                return; // not noted: listed again next time
            for (const FolderEntry& entry : *entries) {
                if (entry.type == DT_DIR)
                    folder.subfolders.push_back(entry.name);
                else if (entry.type == DT_REG) // an existing entry stays, whatever it is
                    (void)::symlinkat((userPath + '/' + entry.name).constData(), privateFd,
                                      entry.name.constData());
            }
        }
        for (const QByteArray& name : folder.subfolders) {
            struct stat childInfo {};
            if (::fstatat(userFd, name.constData(), &childInfo, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(childInfo.st_mode))
                continue;
            const QByteArray childRelative = relative.isEmpty() ? name : relative + '/' + name;
            // An unchanged folder with no folder in it has nothing new to link: it is not even opened.
            const PackageCacheLinks::SeenFolder* childSeen =
                fresh ? nullptr : unchanged(childRelative, childInfo);
            if (childSeen && childSeen->subfolders.empty()) {
                next.folders.insert_or_assign(childRelative, *childSeen);
                continue;
            }
            const int userChild = ::openat(userFd, name.constData(), folderFlags);
            if (userChild < 0)
                continue;
            const auto closeUser = qScopeGuard([&] { ::close(userChild); });
            bool made = false;
            const int privateChild = privateFolderAt(privateFd, name.constData(), &made);
            if (privateChild < 0)
                continue;
            const auto closePrivate = qScopeGuard([&] { ::close(privateChild); });
            visit(userChild, userPath + '/' + name, childRelative, childInfo, privateChild, fresh || made);
        }
        next.folders.insert_or_assign(relative, std::move(folder));
    }
};

} // namespace

bool PackageCacheLinks::update(const QString& userFolder, const QString& privateRoot,
                               const QString& privatePath, Seen& seen) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int user = ::open(QFile::encodeName(userFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (user < 0)
        return true;
    const auto closeUser = qScopeGuard([&] { ::close(user); });

    int folder = BeneathRoot::openWithoutLinks(privateRoot, O_RDONLY | O_DIRECTORY);
    bool made = false;
    for (const QString& piece : privatePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (folder < 0)
            return false;
        const int child = privateFolderAt(folder, QFile::encodeName(piece).constData(), &made);
        ::close(folder);
        folder = child;
    }
    if (folder < 0)
        return false;
    const auto closeFolder = qScopeGuard([&] { ::close(folder); });
    struct stat info {};
    if (::fstat(folder, &info) != 0)
        return false;
    // A private folder made anew (a command may have removed the old one) gets every link again.
    const bool fresh = made || info.st_dev != seen.privateDevice || info.st_ino != seen.privateInode;

    Seen next;
    next.takenAt = nanoseconds(now);
    next.privateDevice = info.st_dev;
    next.privateInode = info.st_ino;
    // Times within the file system's step of the last update could hide an entry made right after it.
    constexpr qint64 settling = 2'000'000'000;
    Linker linker{seen, next, seen.takenAt - settling};
    struct stat userInfo {};
    if (::fstat(user, &userInfo) != 0)
        return true;
    linker.visit(user, QFile::encodeName(userFolder), QByteArray(), userInfo, folder, fresh);
    seen = std::move(next);
    return true;
}

} // namespace quorlai
