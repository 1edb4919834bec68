#include "agent/tools/SandboxTemporaryFolders.h"

#include "agent/tools/CommandSandbox.h"
#include "agent/tools/PackageCacheLinks.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace quorlai {

namespace {

// What the last lending of the caches into each private temporary folder saw.
std::mutex lentCachesMutex;
std::map<QString, std::vector<PackageCacheLinks::Seen>> lentCaches;

} // namespace

QString SandboxTemporaryFolders::forProject(const QString& project) {
    static std::mutex mutex;
    static std::map<QString, QString> folders;
    std::lock_guard lock(mutex);
    QString& folder = folders[CommandSandbox::resolvedPath(CommandSandbox::normalizedPath(project))];
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        // mkdtemp makes it 0700: only this user can see what sandboxed commands leave there. One
        // per project: what a command leaves in /tmp never reaches another project's commands.
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quorlai-sandbox-XXXXXX"));
        if (::mkdtemp(pattern.data()))
            folder = QFile::decodeName(pattern);
    }
    return folder;
}

void SandboxTemporaryFolders::lendPackageCaches(const QString& homeDirectory,
                                                const QString& temporaryDirectory) {
    const QString home = CommandSandbox::resolvedPath(CommandSandbox::normalizedPath(homeDirectory));
    // A home folder in the host's temporary folders lies behind the private one: nothing there shows.
    if (temporaryDirectory.isEmpty() || home == QLatin1String("/") ||
        home.startsWith(QLatin1String("/tmp/")) || home.startsWith(QLatin1String("/var/tmp/")))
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
