#include "agent/tools/ToolChainSettings.h"

#include "agent/tools/FolderFlags.h"
#include "agent/workspace/FolderEntries.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorlai {

namespace {

// Named as the tools name them: npm and yarn, pip and twine, conda, netrc, pub, cargo, gem, Maven,
// Gradle, NuGet, bun, composer, git's stored credentials and config, PostgreSQL's password file.
// Files that only choose a tool's version (rustup's settings.toml, pyenv's version) stay: without
// them the tool chain would not work.
const QSet<QString>& settingsNames() {
    static const QSet<QString> names{QStringLiteral("npmrc"),
                                     QStringLiteral(".npmrc"),
                                     QStringLiteral(".yarnrc"),
                                     QStringLiteral(".yarnrc.yml"),
                                     QStringLiteral("pip.conf"),
                                     QStringLiteral("pip.ini"),
                                     QStringLiteral(".pypirc"),
                                     QStringLiteral(".condarc"),
                                     QStringLiteral("condarc"),
                                     QStringLiteral("condarc.d"),
                                     QStringLiteral(".netrc"),
                                     QStringLiteral("netrc"),
                                     QStringLiteral("_netrc"),
                                     QStringLiteral("credentials.json"),
                                     QStringLiteral("pub-credentials.json"),
                                     QStringLiteral("credentials"),
                                     QStringLiteral("credentials.toml"),
                                     QStringLiteral(".gemrc"),
                                     QStringLiteral("gemrc"),
                                     QStringLiteral("settings.xml"),
                                     QStringLiteral("settings-security.xml"),
                                     QStringLiteral("gradle.properties"),
                                     QStringLiteral("nuget.config"),
                                     QStringLiteral("bunfig.toml"),
                                     QStringLiteral(".bunfig.toml"),
                                     QStringLiteral("auth.json"),
                                     QStringLiteral(".git-credentials"),
                                     QStringLiteral(".gitconfig"),
                                     QStringLiteral(".pgpass")};
    return names;
}

} // namespace

bool ToolChainSettings::isSettingsName(const QString& name) {
    // NuGet spells its file either way.
    return settingsNames().contains(name) || settingsNames().contains(name.toLower());
}

bool ToolChainSettings::keepsCopyWithoutSecrets(const QString& name) {
    return name == QLatin1String("npmrc") || name == QLatin1String(".npmrc") ||
           name == QLatin1String("pip.conf") || name == QLatin1String("pip.ini");
}

namespace {

// What one listing of a folder found: its child folders and its settings entries, and the
// folder's identity and times then. A folder whose times are the same was not changed since:
// names come and go only with a change of its modification time.
struct Listed {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    std::vector<QByteArray> folders;
    std::vector<QByteArray> settings;
};

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A folder changed this recently is listed again next time: a change within the same clock tick
// as the listing would leave its times as they were.
constexpr time_t settleSeconds = 2;

std::mutex listingsMutex;
std::map<QByteArray, Listed> listings;

} // namespace

QStringList ToolChainSettings::find(const QString& folder) {
    QStringList found;
    // The folders a tool chain holds (a Python or Node install has tens of thousands) are listed
    // again only where they changed since the last start: every folder is still opened and
    // looked at, so nothing new is missed.
    std::map<QByteArray, Listed> known;
    {
        std::lock_guard lock(listingsMutex);
        known = listings;
    }
    std::map<QByteArray, Listed> seen;
    const time_t now = ::time(nullptr);
    // A list, not recursion: a folder chain can be deeper than a thread's stack.
    std::vector<QByteArray> pending{QFile::encodeName(folder)};
    while (!pending.empty()) {
        const QByteArray path = std::move(pending.back());
        pending.pop_back();
        const int descriptor = ::open(path.constData(), folderFlags);
        if (descriptor < 0)
            continue;
        struct stat self {};
        const bool stated = ::fstat(descriptor, &self) == 0;
        Listed listed;
        const auto earlier = known.find(path);
        if (stated && earlier != known.end() && earlier->second.device == self.st_dev &&
            earlier->second.inode == self.st_ino && sameTime(earlier->second.modified, self.st_mtim) &&
            sameTime(earlier->second.changed, self.st_ctim)) {
            listed = earlier->second;
        } else {
            const std::optional<std::vector<FolderEntry>> entries = folderEntries(descriptor);
            for (const FolderEntry& entry : entries.value_or(std::vector<FolderEntry>())) {
                unsigned char type = entry.type;
                if (type == DT_UNKNOWN) {
                    struct stat info {};
                    if (::fstatat(descriptor, entry.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(info.st_mode))
                        type = DT_DIR;
                }
                const QString name = QFile::decodeName(entry.name);
                // A package's folder of that name holds its code, not settings; conda's is settings.
                if (isSettingsName(name) && (type != DT_DIR || name == QLatin1String("condarc.d")))
                    listed.settings.push_back(entry.name);
                else if (type == DT_DIR)
                    listed.folders.push_back(entry.name);
            }
            // Kept only when the listing is whole, the folder's times were read, and they lie far
            // enough back that a change since would have moved them.
            if (stated && entries && now - self.st_mtim.tv_sec > settleSeconds &&
                now - self.st_ctim.tv_sec > settleSeconds) {
                listed.device = self.st_dev;
                listed.inode = self.st_ino;
                listed.modified = self.st_mtim;
                listed.changed = self.st_ctim;
            }
        }
        ::close(descriptor);
        for (const QByteArray& name : listed.settings)
            found.append(QFile::decodeName(path + '/' + name));
        for (const QByteArray& name : listed.folders)
            pending.push_back(path + '/' + name);
        if (listed.inode != 0)
            seen.emplace(path, std::move(listed));
    }
    {
        std::lock_guard lock(listingsMutex);
        for (auto& [path, listed] : seen)
            listings[path] = std::move(listed);
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace quorlai
