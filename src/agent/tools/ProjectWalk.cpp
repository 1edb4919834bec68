#include "agent/tools/ProjectWalk.h"

#include "agent/workspace/BeneathRoot.h"

#include <QFile>
#include <QFileInfo>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorlai {

namespace {

enum class EntryKind { file, folder, link };

// The kind the listing reports, asked of the file system only where the listing does not know it.
EntryKind kindOf(DIR* dir, const dirent* entry) {
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::file;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    return type == DT_DIR ? EntryKind::folder : type == DT_LNK ? EntryKind::link : EntryKind::file;
}

} // namespace

DIR* openListing(const QString& path) {
    const int fd = BeneathRoot::openWithoutLinks(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return nullptr;
    DIR* listing = ::fdopendir(fd);
    if (!listing)
        ::close(fd);
    return listing;
}

void walkProjectFiles(const WorkspaceScope& scope, const IgnoreRules& rules,
                      const ProjectFileVisitor& visit) {
    struct Folder {
        QString path;
        QString relativePath; // empty for the root
    };
    std::vector<Folder> stack{{scope.root(), QString()}};
    while (!stack.empty()) {
        const Folder folder = std::move(stack.back());
        stack.pop_back();
        // readdir gives names and kinds without a stat of each entry, in the listing's own order.
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(openListing(folder.path), &::closedir);
        if (!listing)
            continue;
        DIR* const dir = listing.get();
        const QString prefix = folder.path + QLatin1Char('/');
        const QString relativePrefix = folder.relativePath.isEmpty() ? QString() : folder.relativePath + QLatin1Char('/');
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') // hidden, and the folder itself and its parent
                continue;
            const QString name = QFile::decodeName(entry->d_name);
            QString path = prefix + name;
            QString relativePath = relativePrefix + name;
            const EntryKind kind = kindOf(dir, entry);
            bool isDirectory = kind == EntryKind::folder;
            if (kind == EntryKind::link) {
                const QString target = resolvingSymlinks(path);
                if (!pathIsWithin(target, scope.root()) || QFileInfo(target).isDir())
                    continue;
                // From the target as checked: resolving again could meet a link swapped in since.
                const QString& root = scope.root();
                relativePath = target == root ? QStringLiteral(".")
                                              : target.mid(root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1);
                isDirectory = false;
                path = target; // opened without following links, so by where it leads
            }
            if (rules.isIgnored(relativePath, isDirectory))
                continue;
            if (isDirectory) {
                stack.push_back({path, std::move(relativePath)});
                continue;
            }
            if (!visit(path, relativePath))
                return;
        }
    }
}

} // namespace quorlai
