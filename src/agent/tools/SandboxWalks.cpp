#include "agent/tools/SandboxWalks.h"

#include "agent/tools/SandboxTemporaryFolders.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <map>
#include <mutex>

namespace quorlai {

namespace {

// The last walk of each project's folders: a command's walks list only what changed since.
std::mutex walksMutex;
std::map<QStringList, std::shared_ptr<const NestedRepositories::Snapshot>> lastWalks;

// The repositories each project's last check left.
std::map<QStringList, std::vector<NestedRepositories::Entry>> checkedEntries;

// The walks made ahead of a project's first command, while they last.
std::map<QStringList, QFuture<void>> pendingWalks;

} // namespace

std::shared_ptr<const NestedRepositories::Snapshot> SandboxWalks::last(const QStringList& roots) {
    std::lock_guard lock(walksMutex);
    const auto found = lastWalks.find(roots);
    return found == lastWalks.end() ? nullptr : found->second;
}

void SandboxWalks::remember(const QStringList& roots,
                            std::shared_ptr<const NestedRepositories::Snapshot> walk) {
    std::lock_guard lock(walksMutex);
    lastWalks[roots] = std::move(walk);
}

std::optional<std::vector<NestedRepositories::Entry>> SandboxWalks::checked(const QStringList& roots) {
    std::lock_guard lock(walksMutex);
    const auto found = checkedEntries.find(roots);
    return found == checkedEntries.end() ? std::nullopt : std::optional(found->second);
}

void SandboxWalks::rememberChecked(const QStringList& roots, std::vector<NestedRepositories::Entry> entries) {
    std::lock_guard lock(walksMutex);
    checkedEntries[roots] = std::move(entries);
}

std::optional<QFuture<void>> SandboxWalks::underWay(const QStringList& roots) {
    std::lock_guard lock(walksMutex);
    const auto found = pendingWalks.find(roots);
    return found == pendingWalks.end() ? std::nullopt : std::optional(found->second);
}

QFuture<void> SandboxWalks::prepare(QStringList writableRoots) {
    std::lock_guard lock(walksMutex);
    if (const auto pending = pendingWalks.find(writableRoots); pending != pendingWalks.end())
        return pending->second;
    if (lastWalks.count(writableRoots))
        return QtFuture::makeReadyFuture();
    // Entered under the lock: the walk ends by taking it, so it finds itself in the table to leave.
    const auto walk = [writableRoots, home = QDir::homePath()] {
        SandboxTemporaryFolders::lendPackageCaches(
            home, SandboxTemporaryFolders::forProject(writableRoots.value(0)));
        auto found =
            std::make_shared<const NestedRepositories::Snapshot>(NestedRepositories::find(writableRoots));
        std::lock_guard lock(walksMutex);
        // A command's walk made meanwhile is the newer.
        lastWalks.try_emplace(writableRoots, std::move(found));
        pendingWalks.erase(writableRoots);
    };
    return pendingWalks[writableRoots] = QtConcurrent::run(walk);
}

void SandboxWalks::forgetForTesting() {
    for (;;) {
        std::optional<QFuture<void>> pending;
        {
            std::lock_guard lock(walksMutex);
            if (pendingWalks.empty()) {
                lastWalks.clear();
                checkedEntries.clear();
                return;
            }
            pending = pendingWalks.begin()->second;
        }
        pending->waitForFinished();
    }
}

void SandboxWalks::warnIfIncomplete(const NestedRepositories::Snapshot& walk) {
    if (!walk.complete)
        qWarning("sandbox: some folders of %s could not be opened to look for repositories",
                 qUtf8Printable(walk.roots.join(QStringLiteral(", "))));
}

} // namespace quorlai
