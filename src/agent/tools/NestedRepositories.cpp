#include "agent/tools/NestedRepositories.h"

#include "agent/workspace/BeneathRoot.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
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

NestedRepositories::Found NestedRepositories::find(const QStringList& roots, int folderLimit) {
    Found found;
    std::set<QString> rootPaths;
    std::deque<QString> pending;
    for (const QString& root : roots) {
        const QString canonical = QFileInfo(root).canonicalFilePath();
        if (!canonical.isEmpty() && rootPaths.insert(canonical).second)
            pending.push_back(canonical);
    }
    int budget = folderLimit;
    while (!pending.empty()) {
        if (budget-- <= 0) {
            found.complete = false;
            break;
        }
        const QString path = pending.front();
        pending.pop_front();
        const Descriptor folder(BeneathRoot::openWithoutLinks(path, O_RDONLY | O_DIRECTORY));
        if (!folder)
            continue;
        const bool isRoot = rootPaths.count(path) > 0;
        const std::vector<Listed> entries = entriesOf(folder.fd);
        const auto has = [&](const char* name, unsigned char type) {
            return std::any_of(entries.begin(), entries.end(),
                               [&](const Listed& entry) { return entry.name == name && entry.type == type; });
        };
        struct stat info {};
        if (!isRoot && has("HEAD", DT_REG) && has("objects", DT_DIR) && has("refs", DT_DIR) &&
            validHead(folder.fd) && ::fstat(folder.fd, &info) == 0) {
            found.entries.push_back({path, info.st_dev, info.st_ino, false});
            continue; // a repository's own folder holds no work tree
        }
        QStringList below;
        for (const Listed& entry : entries) {
            const QString child = path + QLatin1Char('/') + QFile::decodeName(entry.name);
            if (entry.name == ".git") {
                if (!isRoot && ::fstatat(folder.fd, ".git", &info, AT_SYMLINK_NOFOLLOW) == 0)
                    found.entries.push_back({child, info.st_dev, info.st_ino, true});
                continue;
            }
            if (entry.type == DT_DIR)
                below.append(child);
        }
        below.sort();
        for (const QString& child : below)
            pending.push_back(child);
    }
    return found;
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
