#include "agent/workspace/FolderEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorlai {

std::optional<std::vector<FolderEntry>> folderEntries(int folder) {
    std::vector<FolderEntry> entries;
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!listing) {
        if (copy >= 0)
            ::close(copy);
        return std::nullopt;
    }
    // The copy shares the descriptor's place in the folder: start from the first entry every time.
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        // Some file systems do not say: a stat of the entry itself does.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(info.st_mode)   ? DT_DIR
                       : S_ISLNK(info.st_mode) ? DT_LNK
                       : S_ISREG(info.st_mode) ? DT_REG
                                               : DT_UNKNOWN;
        } else if (type != DT_DIR && type != DT_LNK && type != DT_REG) {
            type = DT_UNKNOWN;
        }
        entries.push_back({name, type});
    }
    ::closedir(listing);
    return entries;
}

} // namespace quorlai
