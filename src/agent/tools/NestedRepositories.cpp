#include "agent/tools/NestedRepositories.h"

#include "agent/workspace/BeneathRoot.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace quorlai {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    explicit operator bool() const { return fd >= 0; }
};

struct Listed {
    QByteArray name;
    unsigned char type;
};

// The entries of an open folder, without "." and "..". The descriptor stays open.
std::vector<Listed> entriesOf(int folder) {
    std::vector<Listed> entries;
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return entries;
    DIR* directory = ::fdopendir(copy);
    if (!directory) {
        ::close(copy);
        return entries;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        entries.push_back({name, type});
    }
    ::closedir(directory);
    return entries;
}

QByteArray readAt(int folder, const char* name, qsizetype limit) {
    const Descriptor file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        return {};
    QByteArray bytes(limit, '\0');
    qsizetype size = 0;
    for (ssize_t got; size < limit && (got = ::read(file.fd, bytes.data() + size, size_t(limit - size))) > 0;)
        size += got;
    bytes.truncate(size);
    return bytes;
}

// git's own test of a repository folder's HEAD: a symbolic ref into refs/, or an object name.
bool validHead(int folder) {
    const QByteArray head = readAt(folder, "HEAD", 128).trimmed();
    static const QRegularExpression objectName(QStringLiteral("^([0-9a-f]{40}|[0-9a-f]{64})$"));
    return head.startsWith("ref: refs/") || objectName.match(QString::fromLatin1(head)).hasMatch();
}

void removeHooks(int gitFolder) {
    const Descriptor hooks(::openat(gitFolder, "hooks", folderFlags));
    if (!hooks) {
        // A link or a file named hooks: git would follow it to hooks of the command's choosing.
        if (errno == ELOOP || errno == ENOTDIR)
            ::unlinkat(gitFolder, "hooks", 0);
        return;
    }
    for (const Listed& entry : entriesOf(hooks.fd)) {
        if (!entry.name.endsWith(".sample") && entry.type != DT_DIR)
            ::unlinkat(hooks.fd, entry.name.constData(), 0);
    }
}

void replaceConfig(int gitFolder) {
    struct stat info {};
    if (::fstatat(gitFolder, "config", &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISREG(info.st_mode)) {
        ::unlinkat(gitFolder, "config", 0);
        return;
    }
    const QByteArray kept = NestedRepositories::plainConfig(readAt(gitFolder, "config", 1 << 20));
    const char* const temporary = "config.disarmed";
    ::unlinkat(gitFolder, temporary, 0);
    const Descriptor file(
        ::openat(gitFolder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file || ::write(file.fd, kept.constData(), size_t(kept.size())) != kept.size() ||
        ::renameat(gitFolder, temporary, gitFolder, "config") != 0) {
        // Without a clean copy the planted one must not stay.
        ::unlinkat(gitFolder, temporary, 0);
        ::unlinkat(gitFolder, "config", 0);
    }
}

void disarmFolder(int gitFolder, int depth) {
    removeHooks(gitFolder);
    replaceConfig(gitFolder);
    // Both lead git to another folder's config.
    ::unlinkat(gitFolder, "commondir", 0);
    ::unlinkat(gitFolder, "config.worktree", 0);
    if (depth >= 4)
        return;
    // Submodules keep their own git folders here, under their names (which may hold slashes).
    const auto walkModules = [&](auto&& self, int folder, int level) -> void {
        if (level >= 4)
            return;
        for (const Listed& entry : entriesOf(folder)) {
            if (entry.type != DT_DIR)
                continue;
            const Descriptor child(::openat(folder, entry.name.constData(), folderFlags));
            if (!child)
                continue;
            if (validHead(child.fd))
                disarmFolder(child.fd, depth + 1);
            else
                self(self, child.fd, level + 1);
        }
    };
    const Descriptor modules(::openat(gitFolder, "modules", folderFlags));
    if (modules)
        walkModules(walkModules, modules.fd, 0);
}

} // namespace

namespace {

qint64 nanoseconds(const struct timespec& time) {
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

QByteArray statePart(const char* name, const struct stat& info) {
    return QByteArray(name) + ':' + QByteArray::number(info.st_mode) + ',' +
           QByteArray::number(quint64(info.st_ino)) + ',' + QByteArray::number(qint64(info.st_size)) + ',' +
           QByteArray::number(nanoseconds(info.st_mtim)) + ',' +
           QByteArray::number(nanoseconds(info.st_ctim)) + ';';
}

// The state of what git runs or follows in a repository folder.
QByteArray fingerprintOf(int gitFolder) {
    QByteArray fingerprint;
    for (const char* name : {"config", "config.worktree", "commondir", "hooks"}) {
        struct stat info {};
        if (::fstatat(gitFolder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            fingerprint += QByteArray(name) + ":-;";
            continue;
        }
        fingerprint += statePart(name, info);
    }
    const Descriptor hooks(::openat(gitFolder, "hooks", folderFlags));
    if (hooks) {
        std::vector<Listed> entries = entriesOf(hooks.fd);
        std::sort(entries.begin(), entries.end(),
                  [](const Listed& a, const Listed& b) { return a.name < b.name; });
        for (const Listed& entry : entries) {
            struct stat info {};
            if (::fstatat(hooks.fd, entry.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                fingerprint += statePart(entry.name.constData(), info);
        }
    }
    return fingerprint;
}

// Whether a project folder's ".git" is a repository git uses rather than passing on to the folder
// itself: anything but a folder is followed (or refused), a folder only when it is shaped as one.
bool hasOwnRepository(int folder) {
    struct stat info {};
    if (::fstatat(folder, ".git", &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISDIR(info.st_mode))
        return true;
    const Descriptor gitFolder(::openat(folder, ".git", folderFlags));
    if (!gitFolder)
        return true;
    std::vector<QByteArray> names;
    for (const Listed& entry : entriesOf(gitFolder.fd))
        names.push_back(entry.name);
    return NestedRepositories::isRepositoryShaped(names);
}

// A folder that refuses its owner could hide anything: it gets the owner's read and search for the
// walk. `restore` is then set to the mode it had, to be put back once the walk has been through it.
int openFolderAt(int parent, const char* name, std::optional<mode_t>& restore) {
    int fd = ::openat(parent, name, folderFlags);
    if (fd < 0 && errno == EACCES) {
        struct stat info {};
        if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid() &&
            ::fchmodat(parent, name, (info.st_mode & 07777) | S_IRUSR | S_IXUSR, 0) == 0) {
            fd = ::openat(parent, name, folderFlags);
            struct stat opened {};
            // Put back at once when what was opened is not the folder that was changed.
            if (fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev &&
                opened.st_ino == info.st_ino)
                restore = info.st_mode & 07777;
            else
                ::fchmodat(parent, name, info.st_mode & 07777, 0);
        }
    }
    return fd;
}

struct Walk {
    const NestedRepositories::Snapshot* previous = nullptr;
    NestedRepositories::Snapshot& next;
    qint64 settledBefore = 0;

    // What the walk before saw of the folder, when it is the same folder with the same times, and
    // those were settled then: times within the clock's step of that walk could hide a change made
    // right after it.
    const NestedRepositories::Folder* unchanged(const QString& path, const struct stat& info) const {
        if (!previous)
            return nullptr;
        const auto found = previous->folders.find(path);
        if (found == previous->folders.end())
            return nullptr;
        return NestedRepositories::isUnchanged(found->second, info, settledBefore) ? &found->second : nullptr;
    }

    // `folderFd` may be opened for its path only, or not at all, when `seen` is given and leaves
    // nothing to open: only a changed folder is listed.
    void visit(int folderFd, const QString& path, const struct stat& info, bool isRoot,
               const NestedRepositories::Folder* seen) {
        NestedRepositories::Folder folder;
        folder.device = info.st_dev;
        folder.inode = info.st_ino;
        folder.modified = nanoseconds(info.st_mtim);
        folder.changed = nanoseconds(info.st_ctim);
        if (seen) {
            folder.subfolders = seen->subfolders;
            folder.repositoryShaped = seen->repositoryShaped;
            folder.hasGitEntry = seen->hasGitEntry;
        } else {
            std::vector<QByteArray> names;
            for (const Listed& entry : entriesOf(folderFd)) {
                names.push_back(entry.name);
                if (entry.name == ".git")
                    folder.hasGitEntry = true;
                if (entry.type == DT_DIR)
                    folder.subfolders.push_back(entry.name);
            }
            folder.repositoryShaped = NestedRepositories::isRepositoryShaped(names);
        }

        struct stat entryInfo {};
        if (folder.hasGitEntry && !isRoot &&
            ::fstatat(folderFd, ".git", &entryInfo, AT_SYMLINK_NOFOLLOW) == 0) {
            QByteArray fingerprint = statePart(".git", entryInfo);
            if (S_ISDIR(entryInfo.st_mode)) {
                const Descriptor gitFolder(::openat(folderFd, ".git", folderFlags));
                if (gitFolder)
                    fingerprint += fingerprintOf(gitFolder.fd);
            }
            next.entries.push_back({path + QStringLiteral("/.git"), entryInfo.st_dev, entryInfo.st_ino, true,
                                    std::move(fingerprint)});
        }
        // The project folder is a repository by itself only to a git that finds none in its ".git";
        // a ".git" folder is its parent's entry.
        if (folder.repositoryShaped && !path.endsWith(QLatin1String("/.git")) &&
            (!isRoot || !hasOwnRepository(folderFd)))
            next.entries.push_back({path, info.st_dev, info.st_ino, false, fingerprintOf(folderFd)});

        // Everything is walked, repositories' own folders too: a work tree may lie in one.
        for (const QByteArray& name : folder.subfolders) {
            struct stat childInfo {};
            if (::fstatat(folderFd, name.constData(), &childInfo, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    next.complete = false;
                continue;
            }
            if (!S_ISDIR(childInfo.st_mode))
                continue; // no longer a folder: its parent changed, and was listed again
            const QString childPath = path + QLatin1Char('/') + QFile::decodeName(name);
            const NestedRepositories::Folder* childSeen = unchanged(childPath, childInfo);
            // An unchanged folder with nothing in it to look at is not even opened.
            if (childSeen && childSeen->subfolders.empty() && !childSeen->hasGitEntry &&
                !childSeen->repositoryShaped) {
                visit(-1, childPath, childInfo, false, childSeen);
                continue;
            }
            std::optional<mode_t> restore;
            const Descriptor child(childSeen ? ::openat(folderFd, name.constData(), O_PATH | folderFlags)
                                             : openFolderAt(folderFd, name.constData(), restore));
            if (!child) {
                if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                    next.complete = false;
                continue;
            }
            visit(child.fd, childPath, childInfo, false, childSeen);
            // Walked: the folder refuses its owner again, as the owner had it.
            if (restore)
                ::fchmod(child.fd, *restore);
        }
        next.folders.insert_or_assign(path, std::move(folder));
    }
};

} // namespace

NestedRepositories::Snapshot NestedRepositories::find(const QStringList& roots, const Snapshot* previous) {
    Snapshot next;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    next.takenAt = nanoseconds(now);
    for (const QString& root : roots) {
        const QString canonical = QFileInfo(root).canonicalFilePath();
        if (!canonical.isEmpty() && !next.roots.contains(canonical))
            next.roots.append(canonical);
    }
    if (previous && previous->roots != next.roots)
        previous = nullptr;
    if (previous) // the folders are mostly the same: no growing of the table on the way
        next.folders.reserve(previous->folders.size());
    // A folder changed within this much before the earlier walk began is listed again whatever
    // its times say: file systems stamp times in coarse steps.
    constexpr qint64 settling = 2'000'000'000;
    Walk walk{previous, next, previous ? previous->takenAt - settling : 0};
    for (const QString& root : next.roots) {
        const Descriptor folder(BeneathRoot::openWithoutLinks(root, O_RDONLY | O_DIRECTORY));
        struct stat info {};
        if (!folder || ::fstat(folder.fd, &info) != 0) {
            next.complete = false;
            continue;
        }
        walk.visit(folder.fd, root, info, true, walk.unchanged(root, info));
    }
    return next;
}

bool NestedRepositories::isUnchanged(const Folder& seen, const struct stat& info, qint64 settledBefore) {
    const qint64 modified = nanoseconds(info.st_mtim);
    const qint64 changed = nanoseconds(info.st_ctim);
    return seen.device == info.st_dev && seen.inode == info.st_ino && seen.modified == modified &&
           seen.changed == changed && modified < settledBefore && changed < settledBefore;
}

bool NestedRepositories::isRepositoryShaped(const std::vector<QByteArray>& names) {
    const auto has = [&](const char* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    return has("HEAD") && ((has("objects") && has("refs")) || has("commondir"));
}

bool NestedRepositories::wouldBeRepository(const QString& folder, const QString& added) {
    const Descriptor opened(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened)
        return false;
    std::vector<QByteArray> names;
    for (const Listed& entry : entriesOf(opened.fd))
        names.push_back(entry.name);
    if (!added.isEmpty())
        names.push_back(QFile::encodeName(added));
    return isRepositoryShaped(names);
}

bool NestedRepositories::disarm(const Entry& entry) {
    const auto same = [&](const struct stat& info) {
        return info.st_dev == entry.device && info.st_ino == entry.inode;
    };
    struct stat info {};
    if (!entry.gitEntry) {
        const Descriptor folder(BeneathRoot::openWithoutLinks(entry.path, O_RDONLY | O_DIRECTORY));
        if (!folder || ::fstat(folder.fd, &info) != 0 || !same(info))
            return false;
        disarmFolder(folder.fd, 0);
        return true;
    }
    const QString parentPath = QFileInfo(entry.path).path();
    const Descriptor parent(BeneathRoot::openWithoutLinks(parentPath, O_RDONLY | O_DIRECTORY));
    if (!parent || ::fstatat(parent.fd, ".git", &info, AT_SYMLINK_NOFOLLOW) != 0 || !same(info))
        return false;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(parent.fd, ".git", 0) == 0;
    const Descriptor gitFolder(::openat(parent.fd, ".git", folderFlags));
    if (!gitFolder)
        return false;
    disarmFolder(gitFolder.fd, 0);
    return true;
}

QByteArray NestedRepositories::plainConfig(const QByteArray& config) {
    // Settings that only describe the repository and where it fetches from; none names a program,
    // a file to include or another folder.
    static const std::map<QByteArray, std::set<QByteArray>> plainKeys{
        {"core",
         {"repositoryformatversion", "filemode", "bare", "logallrefupdates", "ignorecase",
          "precomposeunicode", "symlinks"}},
        {"extensions", {"objectformat", "refstorage"}},
        {"remote", {"url", "pushurl", "fetch", "push"}},
        {"branch", {"remote", "merge"}},
    };
    static const QRegularExpression header(
        QStringLiteral(R"re(^\[([A-Za-z0-9-]+)(?:\s+"((?:[^"\\]|\\.)*)")?\]$)re"));
    static const QRegularExpression setting(QStringLiteral(R"(^([A-Za-z][A-Za-z0-9-]*)\s*(=.*)?$)"));

    QByteArray kept;
    const std::set<QByteArray>* keys = nullptr;
    QByteArray pendingHeader;
    for (QByteArray line : config.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        const QString text = QString::fromUtf8(line);
        if (line.startsWith('[')) {
            keys = nullptr;
            const QRegularExpressionMatch match = header.match(text);
            if (!match.hasMatch())
                continue;
            const QByteArray section = match.captured(1).toLower().toUtf8();
            const bool hasSubsection = match.capturedLength(2) > 0 || text.contains(QLatin1Char('"'));
            const auto known = plainKeys.find(section);
            const bool wantsSubsection = section == "remote" || section == "branch";
            if (known != plainKeys.end() && hasSubsection == wantsSubsection) {
                keys = &known->second;
                pendingHeader = line;
            }
            continue;
        }
        if (!keys || line.endsWith('\\'))
            continue;
        const QRegularExpressionMatch match = setting.match(text);
        if (!match.hasMatch() || !keys->count(match.captured(1).toLower().toUtf8()))
            continue;
        if (!pendingHeader.isEmpty()) {
            kept += pendingHeader + '\n';
            pendingHeader.clear();
        }
        kept += '\t' + line + '\n';
    }
    return kept;
}

} // namespace quorlai
