#include "agent/tools/ToolChainSettings.h"

#include "agent/workspace/FolderEntries.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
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

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

bool ToolChainSettings::isSettingsName(const QString& name) {
    // NuGet spells its file either way.
    return settingsNames().contains(name) || settingsNames().contains(name.toLower());
}

bool ToolChainSettings::keepsCopyWithoutSecrets(const QString& name) {
    return name == QLatin1String("npmrc") || name == QLatin1String(".npmrc") ||
           name == QLatin1String("pip.conf") || name == QLatin1String("pip.ini");
}

QStringList ToolChainSettings::find(const QString& folder) {
    QStringList found;
    // A list, not recursion: a folder chain can be deeper than a thread's stack.
    std::vector<QByteArray> pending{QFile::encodeName(folder)};
    while (!pending.empty()) {
        const QByteArray path = std::move(pending.back());
        pending.pop_back();
        const int descriptor = ::open(path.constData(), folderFlags);
        if (descriptor < 0)
            continue;
        const std::optional<std::vector<FolderEntry>> entries = folderEntries(descriptor);
        for (const FolderEntry& entry : entries.value_or(std::vector<FolderEntry>())) {
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(descriptor, entry.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode))
                    type = DT_DIR;
            }
            const QByteArray child = path + '/' + entry.name;
            const QString name = QFile::decodeName(entry.name);
            // A package's folder of that name holds its code, not settings; conda's is settings.
            if (isSettingsName(name) && (type != DT_DIR || name == QLatin1String("condarc.d")))
                found.append(QFile::decodeName(child));
            else if (type == DT_DIR)
                pending.push_back(child);
        }
        ::close(descriptor);
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace quorlai
