#pragma once

#include "agent/tools/NestedRepositories.h"

#include <QFuture>
#include <QStringList>
#include <memory>
#include <optional>

namespace quorlai {

// The last walk of each project's folders, so that a command's walks list only what changed
// since, and the walks made ahead of a project's first command.
class SandboxWalks {
public:
    SandboxWalks() = delete;

    // The last walk of `roots`; null when none was made in this process.
    static std::shared_ptr<const NestedRepositories::Snapshot> last(const QStringList& roots);
    static void remember(const QStringList& roots, std::shared_ptr<const NestedRepositories::Snapshot> walk);

    // The repositories of `roots` as the last check after a run left them (disarmed where it
    // disarmed); absent before the first check in this process. A run's check compares with
    // these, so that what changed between runs (outside, by an approved command) is checked too.
    static std::optional<std::vector<NestedRepositories::Entry>> checked(const QStringList& roots);
    static void rememberChecked(const QStringList& roots, std::vector<NestedRepositories::Entry> entries);

    // The walk made ahead of the first command of `roots`, while it lasts.
    static std::optional<QFuture<void>> underWay(const QStringList& roots);

    // Walks `writableRoots` once in the background and lends the package caches, unless they were
    // walked already or a walk of them is under way. The walk's end, for those that wait for it.
    static QFuture<void> prepare(QStringList writableRoots);

    // Forgets the walks of every project (once those under way end), as a new run of the app would.
    static void forgetForTesting();

    static void warnIfIncomplete(const NestedRepositories::Snapshot& walk);
};

} // namespace quorlai
