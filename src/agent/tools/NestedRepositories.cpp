#include "agent/tools/NestedRepositories.h"

#include "agent/tools/FolderFlags.h"
#include "agent/workspace/BeneathRoot.h"
#include "agent/workspace/FolderEntries.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <unordered_map>

namespace quorlai {

namespace {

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

// The entries of a folder that is walked for what it holds: none when it cannot be listed.
std::vector<FolderEntry> listed(int folder) {
    return folderEntries(folder).value_or(std::vector<FolderEntry>());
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
    for (const FolderEntry& entry : listed(hooks.fd)) {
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
        for (const FolderEntry& entry : listed(folder)) {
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
        std::vector<FolderEntry> entries = listed(hooks.fd);
        std::sort(entries.begin(), entries.end(),
                  [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
        for (const FolderEntry& entry : entries) {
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
    for (const FolderEntry& entry : listed(gitFolder.fd))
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

// A folder held open while its subfolders wait to be walked; the last of them closes it (and gives
// it back the mode it refused its owner with).
struct OpenFolder {
    int fd = -1;
    std::optional<mode_t> restore;
    OpenFolder(int descriptor, std::optional<mode_t> mode) : fd(descriptor), restore(mode) {}
    ~OpenFolder() {
        if (restore)
            ::fchmod(fd, *restore);
        ::close(fd);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
};

using Folder = NestedRepositories::Folder;

// One folder to walk: the slot its parent made for it, and the folder of the same name the walk
// before saw there.
struct Task {
    std::shared_ptr<const OpenFolder> parent; // null for a root
    Folder* slot = nullptr;
    const Folder* seen = nullptr;
    QByteArray path;
};

// The walk shares its folders among threads: each folder is one task, its subfolders new ones.
// Many folders are only a stat each (the folder and its times as the walk before saw them), and
// stats of separate folders do not wait for each other in the kernel.
class Walk {
public:
    Walk(NestedRepositories::Snapshot& next, qint64 settledBefore)
        : m_next(next), m_settledBefore(settledBefore), m_mine(m_found.emplace_back()) {}

    void root(int fd, const struct stat& info, const QByteArray& path, Folder& slot, const Folder* seen) {
        visit(std::make_shared<OpenFolder>(fd, std::nullopt), info, Task{nullptr, &slot, seen, path}, true,
              m_mine);
    }

    // Walks what the roots left to do, then gathers what each thread found. Once this thread finds
    // no folder left to walk, none is walking either: no more helpers start.
    void run() {
        work(m_mine);
        for (std::thread& helper : m_helpers)
            helper.join();
        for (Found& found : m_found) {
            m_next.entries.insert(m_next.entries.end(), std::make_move_iterator(found.entries.begin()),
                                  std::make_move_iterator(found.entries.end()));
            m_next.folderCount += found.folders;
            m_next.complete = m_next.complete && found.complete;
        }
        std::sort(m_next.entries.begin(), m_next.entries.end(),
                  [](const NestedRepositories::Entry& a, const NestedRepositories::Entry& b) {
                      return a.path < b.path;
                  });
    }

private:
    struct Found {
        std::vector<NestedRepositories::Entry> entries;
        qsizetype folders = 0;
        bool complete = true;
    };

    // What the walk before saw of the folder, when it is the same folder with the same times, and
    // those were settled then: times within the clock's step of that walk could hide a change made
    // right after it.
    const Folder* unchanged(const Folder* seen, const struct stat& info) const {
        return seen && NestedRepositories::isUnchanged(*seen, info, m_settledBefore) ? seen : nullptr;
    }

    void work(Found& mine) {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_tasks.empty() || m_outstanding == 0; });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.back());
                m_tasks.pop_back();
            }
            walkOne(std::move(task), mine);
            std::lock_guard lock(m_mutex);
            if (--m_outstanding == 0)
                m_wake.notify_all();
        }
    }

    void push(std::vector<Task>& tasks) {
        if (tasks.empty())
            return;
        std::lock_guard lock(m_mutex);
        m_outstanding += qsizetype(tasks.size());
        m_tasks.insert(m_tasks.end(), std::make_move_iterator(tasks.begin()),
                       std::make_move_iterator(tasks.end()));
        // More hands once there is clearly more than a few folders to walk.
        m_walked += 1;
        if (m_walked >= 64 && m_helpers.size() + 1 < m_threads && m_tasks.size() > 1) {
            try {
                Found& theirs = m_found.emplace_back();
                m_helpers.emplace_back([this, &theirs] { work(theirs); });
            } catch (const std::system_error&) {
                m_threads = 0; // no thread to be had: the ones walking finish the walk
            }
        }
        if (tasks.size() > 1)
            m_wake.notify_all();
        else
            m_wake.notify_one();
    }

    void walkOne(Task task, Found& mine) {
        const int parent = task.parent->fd;
        const char* name = task.slot->name.constData();
        struct stat info {};
        if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                mine.complete = false;
            return;
        }
        if (!S_ISDIR(info.st_mode))
            return; // no longer a folder: its parent changed, and was listed again
        const Folder* seen = unchanged(task.seen, info);
        // An unchanged folder with nothing in it to look at is not even opened.
        if (seen && seen->subfolders.empty() && !seen->hasGitEntry && !seen->repositoryShaped) {
            note(*task.slot, info, seen);
            ++mine.folders;
            return;
        }
        std::optional<mode_t> restore;
        const int fd =
            seen ? ::openat(parent, name, O_PATH | folderFlags) : openFolderAt(parent, name, restore);
        if (fd < 0) {
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                mine.complete = false;
            return;
        }
        auto open = std::make_shared<OpenFolder>(fd, restore);
        // Swapped since the stat: what was opened is what is walked.
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            mine.complete = false;
            return;
        }
        if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
            info = opened;
            if (seen && !unchanged(task.seen, info)) {
                const int listable = ::openat(fd, ".", folderFlags);
                if (listable < 0) {
                    mine.complete = false;
                    return;
                }
                open = std::make_shared<OpenFolder>(listable, std::nullopt);
                seen = nullptr;
            }
        }
        visit(std::move(open), info, std::move(task), false, mine);
    }

    static void note(Folder& folder, const struct stat& info, const Folder* seen) {
        folder.device = info.st_dev;
        folder.inode = info.st_ino;
        folder.modified = nanoseconds(info.st_mtim);
        folder.changed = nanoseconds(info.st_ctim);
        if (seen) {
            folder.repositoryShaped = seen->repositoryShaped;
            folder.hasGitEntry = seen->hasGitEntry;
        }
    }

    // `task.seen` is the folder of that name before, changed or not; unchanged, its entries stand.
    void visit(std::shared_ptr<const OpenFolder> open, const struct stat& info, Task task, bool isRoot,
               Found& mine) {
        const int folderFd = open->fd;
        Folder& folder = *task.slot;
        const Folder* seen = unchanged(task.seen, info);
        note(folder, info, seen);
        ++mine.folders;
        // The folders found in it, each with what the walk before saw under that name.
        std::vector<const Folder*> before;
        if (seen) {
            folder.subfolders.resize(seen->subfolders.size());
            for (size_t i = 0; i < seen->subfolders.size(); ++i) {
                folder.subfolders[i].name = seen->subfolders[i].name;
                before.push_back(&seen->subfolders[i]);
            }
        } else {
            const std::optional<std::vector<FolderEntry>> entries = folderEntries(folderFd);
            if (!entries) {
                // Not known: the next walk lists it again.
                mine.complete = false;
                folder.device = 0;
                return;
            }
            std::vector<QByteArray> names;
            for (const FolderEntry& entry : *entries) {
                names.push_back(entry.name);
                if (entry.name == ".git")
                    folder.hasGitEntry = true;
                if (entry.type == DT_DIR)
                    folder.subfolders.emplace_back().name = entry.name;
            }
            folder.repositoryShaped = NestedRepositories::isRepositoryShaped(names);
            std::unordered_map<QByteArray, const Folder*> earlier;
            if (task.seen) {
                for (const Folder& child : task.seen->subfolders)
                    earlier.emplace(child.name, &child);
            }
            for (const Folder& child : folder.subfolders) {
                const auto match = earlier.find(child.name);
                before.push_back(match == earlier.end() ? nullptr : match->second);
            }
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
            mine.entries.push_back({QFile::decodeName(task.path + "/.git"), entryInfo.st_dev,
                                    entryInfo.st_ino, true, std::move(fingerprint)});
        }
        // The project folder is a repository by itself only to a git that finds none in its ".git";
        // a ".git" folder is its parent's entry.
        if (folder.repositoryShaped && !task.path.endsWith("/.git") &&
            (!isRoot || !hasOwnRepository(folderFd)))
            mine.entries.push_back(
                {QFile::decodeName(task.path), info.st_dev, info.st_ino, false, fingerprintOf(folderFd)});

        // Everything is walked, repositories' own folders too: a work tree may lie in one.
        std::vector<Task> children;
        children.reserve(folder.subfolders.size());
        for (size_t i = 0; i < folder.subfolders.size(); ++i)
            children.push_back(
                Task{open, &folder.subfolders[i], before[i], task.path + '/' + folder.subfolders[i].name});
        push(children);
    }

    NestedRepositories::Snapshot& m_next;
    const qint64 m_settledBefore;
    size_t m_threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Task> m_tasks;
    qsizetype m_outstanding = 0;
    qsizetype m_walked = 0;
    std::vector<std::thread> m_helpers;
    std::list<Found> m_found; // one for each thread
    Found& m_mine;
};

} // namespace

NestedRepositories::FolderTrees& NestedRepositories::FolderTrees::operator=(FolderTrees&& other) noexcept {
    FolderTrees old(std::move(*this));
    roots = std::move(other.roots);
    return *this;
}

NestedRepositories::FolderTrees::~FolderTrees() {
    std::vector<std::vector<Folder>> pending;
    pending.push_back(std::move(roots));
    while (!pending.empty()) {
        std::vector<Folder> folders = std::move(pending.back());
        pending.pop_back();
        for (Folder& folder : folders) {
            if (!folder.subfolders.empty())
                pending.push_back(std::move(folder.subfolders));
        }
    }
}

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
    // A folder changed within this much before the earlier walk began is listed again whatever
    // its times say: file systems stamp times in coarse steps.
    constexpr qint64 settling = 2'000'000'000;
    Walk walk(next, previous ? previous->takenAt - settling : 0);
    next.folders.roots.resize(size_t(next.roots.size()));
    for (qsizetype i = 0; i < next.roots.size(); ++i) {
        const QString& root = next.roots[i];
        const int folder = BeneathRoot::openWithoutLinks(root, O_RDONLY | O_DIRECTORY);
        struct stat info {};
        if (folder < 0 || ::fstat(folder, &info) != 0) {
            if (folder >= 0)
                ::close(folder);
            next.complete = false;
            continue;
        }
        const Folder* seen = previous && size_t(i) < previous->folders.roots.size()
                                 ? &previous->folders.roots[size_t(i)]
                                 : nullptr;
        walk.root(folder, info, QFile::encodeName(root), next.folders.roots[size_t(i)], seen);
    }
    walk.run();
    return next;
}

bool NestedRepositories::isUnchanged(const FolderTimes& seen, const struct stat& info, qint64 settledBefore) {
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
    // The few names the rule reads, asked for one by one: an entry of any kind counts.
    const QByteArray addedName = QFile::encodeName(added);
    std::vector<QByteArray> names;
    for (const char* name : {"HEAD", "objects", "refs", "commondir"}) {
        struct stat info {};
        if (addedName == name || ::fstatat(opened.fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            names.emplace_back(name);
    }
    return isRepositoryShaped(names);
}

bool NestedRepositories::disarm(const Entry& entry, QByteArray* fingerprintAfter) {
    const auto same = [&](const struct stat& info) {
        return info.st_dev == entry.device && info.st_ino == entry.inode;
    };
    struct stat info {};
    if (!entry.gitEntry) {
        const Descriptor folder(BeneathRoot::openWithoutLinks(entry.path, O_RDONLY | O_DIRECTORY));
        if (!folder || ::fstat(folder.fd, &info) != 0 || !same(info))
            return false;
        disarmFolder(folder.fd, 0);
        if (fingerprintAfter)
            *fingerprintAfter = fingerprintOf(folder.fd);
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
    if (fingerprintAfter && ::fstatat(parent.fd, ".git", &info, AT_SYMLINK_NOFOLLOW) == 0)
        *fingerprintAfter = statePart(".git", info) + fingerprintOf(gitFolder.fd);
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
