#pragma once

#include "agent/config/CommandSandboxSettings.h"
#include "agent/process/ChildProcess.h"
#include "agent/tools/NestedRepositories.h"
#include "agent/tools/SandboxRunCheck.h"
#include "agent/tools/SandboxStart.h"
#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace quorlai {

// The command sandbox was asked for but cannot be set up here; the command did not run.
class CommandSandboxUnavailable : public Error {
public:
    using Error::Error;
};

// Runs programs under bubblewrap: the whole system read-only, the writable places bound writable,
// a fresh /dev, and always namespaces of its own for network and IPC: no socket of the host's, at a
// path or abstract, is reachable, and with the network on IP goes through a user-mode stack that
// keeps the host's loopback out of reach.
class CommandSandbox {
public:
    CommandSandbox() = delete;

    // The bubblewrap executable, when one is installed in a standard place.
    static std::optional<QString> bubblewrapPath();

    // Makes a path absolute against the current directory and removes ".", ".." and empty
    // components, without resolving symbolic links.
    static QString normalizedPath(const QString& path);

    // An absolute `path` with its symbolic links resolved; unchanged when it cannot be (it is missing).
    static QString resolvedPath(const QString& path);

    // The places a sandboxed command may write, in order and without repeats: each writable root
    // (and its resolved form when a symbolic link leads there), then the private temporary folder,
    // which also holds the package and build caches of sandboxed commands.
    static QStringList writablePlaces(const QStringList& writableRoots, const QString& temporaryDirectory);

    // The git folders of a project that stay read-only inside the sandbox: its ".git", and for a
    // linked worktree the folders that ".git" file leads to. Only those that exist.
    static QStringList gitFolders(const QString& root);

    // gitFolders of `root` as found the first time it is asked in this process, so that a ".git"
    // file a sandboxed command writes later never chooses a folder to bind. A real ".git" folder
    // made since (a `git init`) is taken when none was found.
    static QStringList sessionGitFolders(const QString& root);

    // The variables of `host` a sandboxed command may see: an allow-list of the usual tool and
    // locale settings, so that tokens and keys in the app's environment stay out.
    static QProcessEnvironment sandboxEnvironment(const QProcessEnvironment& host);

    // What every sandbox is, whatever it shows of the files: namespaces of its own for processes, network
    // and IPC, a new session, an end with its parent, and as root no capability.
    static QStringList isolationArguments();
    // The whole system read-only with a fresh /dev and /proc, and isolationArguments: what a command sees
    // before its own places are bound.
    static QStringList wholeSystemArguments();

    // bubblewrap's arguments up to and including "--"; the program and its arguments follow. Only
    // places that exist are bound: bubblewrap cannot bind a missing folder. `temporaryDirectory`
    // is the private folder seen as /tmp and /var/tmp inside. The home folder is closed but for its tool
    // chains (read-only), and /run is private, so the host's Unix sockets and their variables are
    // out of reach whatever the network switch says. Git folders are bound read-only only inside
    // `writableRoots`. The repositories in `nested` (found below the writable roots when the command starts)
    // are bound read-only too, with the folders a ".git" file there leads to inside the roots.
    static QStringList bubblewrapArguments(const QStringList& writableRoots, bool allowNetwork,
                                           const QString& homeDirectory, const QString& temporaryDirectory,
                                           const std::vector<NestedRepositories::Entry>& nested = {});

    // This process's private temporary folder for the sandboxed commands of `project` (0700, made
    // on first use).
    static QString privateTemporaryDirectory(const QString& project);

    // What the check after a sandboxed run needs (see SandboxRunCheck).
    using RunCheck = SandboxRunCheck;

    struct Launch {
        QString executable;
        QStringList arguments;
        ChildProcessExtras extras;
        RunCheck repositories;
        // For a sandboxed launch: what lets the command start once bubblewrap is spawned.
        std::shared_ptr<SandboxStart> start;
        // Said once with the first command's result: what the sandbox could not give this command.
        QString notice;
    };

    // Right after spawning a launch: a sandboxed one is limited, given its network and let go.
    // Throws CommandSandboxUnavailable with bubblewrap's words: the sandbox ended, nothing ran,
    // and nothing is left to check.
    static QCoro::Task<> started(Launch& launch, std::shared_ptr<ChildProcess> child);

    // The size of the sandbox's /dev/shm, the only memory-backed folder a command may write.
    static constexpr qint64 sharedMemoryBytes = 256ll << 20;

    // Why commands cannot run sandboxed here, as a sentence for the user: bubblewrap is missing, or
    // it cannot create its namespaces (checked once per network setting and remembered). Absent
    // when the sandbox works.
    static QCoro::Task<std::optional<QString>> unavailableReason(bool allowNetwork);

    // Wraps `program` with `arguments` for a run under the sandbox, with the user's home and
    // temporary folders. Throws CommandSandboxUnavailable with unavailableReason's sentence.
    static QCoro::Task<Launch> wrap(QString program, QStringList arguments, QStringList writableRoots,
                                    bool allowNetwork);

    // Gets a project's first sandboxed command ready ahead of it, in the background: walks the
    // writable roots once and lends the package caches, so that the command's own walk lists only
    // what changed since. A command that starts meanwhile waits for this walk instead of making its
    // own. Does nothing once the roots were walked. The walk's end, for those that wait for it.
    static QFuture<void> prepare(QStringList writableRoots);

    // After a sandboxed run: disarms every nested repository that was not there (or not the same)
    // when it started, so that nothing the command planted in one runs when the user uses git
    // there, then drops the run's note. The existing ones were read-only to it. The walk lists
    // only the folders the command changed.
    static QCoro::Task<> disarmNewRepositories(RunCheck before);

    // The checks of sandboxed runs whose end an earlier run of the app did not see (it was killed
    // meanwhile), done now from their notes: blocking, for the start of the app.
    static void finishInterruptedRuns();

    // `program` unsandboxed, under the launcher that stops everything it starts (detached children
    // included) when it ends. For every child that is not sandboxed: commands, hooks, MCP servers.
    static Launch contain(QString program, QStringList arguments);

    // Forgets the walks of every project (once those under way end), as a new run of the app would.
    static void forgetWalksForTesting();
    // Forgets the remembered check, so the next wrap checks bubblewrap again.
    static void resetAvailabilityForTesting();
    // Uses `path` as bubblewrap (an empty text: none installed) until reset with nullopt.
    static void setBubblewrapPathForTesting(std::optional<QString> path);
};

} // namespace quorlai
