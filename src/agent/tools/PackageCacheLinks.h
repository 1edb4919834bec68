#pragma once

#include "agent/tools/NestedRepositories.h"

#include <QByteArray>
#include <QString>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace quorlai {

// Lends a folder of the user's package cache to sandboxed commands through their private cache:
// each file there gets a link of the same name at the same place in the private cache, leading to
// the user's file, which the sandbox shows read-only. A package manager then reads what the user
// has (npm finds a tarball by its digest, so `npm ci --offline` works), while all it writes (a new
// entry, or a file put in place of a link) stays in the private cache.
class PackageCacheLinks {
public:
    PackageCacheLinks() = delete;

    // What an update saw of the user's folders, so that the next lists only those that changed.
    // Of a folder's entries only its subfolders are kept.
    struct SeenFolder : NestedRepositories::FolderTimes {
        std::vector<QByteArray> subfolders;
    };
    struct Seen {
        std::unordered_map<QByteArray, SeenFolder> folders; // by path below the user's folder
        dev_t privateDevice = 0; // the private folder it was linked into
        ino_t privateInode = 0;
        qint64 takenAt = 0; // the wall clock when the update began, in nanoseconds
    };

    // Links into `privateRoot` + "/" + `privatePath` every file below `userFolder` that has no entry
    // of its name there yet, making the folders on the way. `privateRoot` is a folder of the app's
    // (a resolved path); below it a command may have put a link anywhere, so none is followed there
    // and nothing there is replaced. A user's folder whose identity and times are those `seen` holds
    // (settled by then) is not listed again; `seen` is updated. False when the private folder could
    // not be made; a user's folder that is missing is not an error.
    static bool update(const QString& userFolder, const QString& privateRoot, const QString& privatePath,
                       Seen& seen);
};

} // namespace quorlai
