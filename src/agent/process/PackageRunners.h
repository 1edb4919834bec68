#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorlai {

// A project's hook or MCP server that starts a package through a runner (npx, npm exec, pnpm dlx,
// yarn dlx, bunx) runs only what is installed already: a missing package is never fetched from the
// registry in its place, inside the sandbox (its network may be on) or outside it.
struct PackageRunners {
    PackageRunners() = delete;

    // npm, npx, pnpm and yarn work offline and npx never installs: only installed or cached packages.
    static void keepOffline(QProcessEnvironment& environment);

    // `words` (a program and its arguments) with the runner's own switch against installing added
    // where it has one (npx, npm exec, bunx); unchanged for any other program.
    static QStringList offlineWords(const QStringList& words);

    // The package that a runner's command line runs; nothing for any other program.
    static std::optional<QString> package(const QStringList& words);

    // Why a runner's server ended, when its standard error says the package is not installed: a
    // sentence for the server's card. `sandboxed`: it ran in the project, else in an empty folder,
    // where only the user's global packages are found.
    static std::optional<QString> notInstalledReason(const QStringList& words, const QString& standardError,
                                                     bool sandboxed);
};

} // namespace quorlai
