#pragma once

#include "agent/history/GitError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorlai {

using GitEnvironment = QMap<QString, QString>;

namespace detail {
inline QString toArg(const char* part) {
    return QString::fromUtf8(part);
}
inline QString toArg(const QString& part) {
    return part;
}
} // namespace detail

// An argument list from literals and texts. Parts are taken by value: g++ 12 cannot keep array
// temporaries (string literals bound by reference) alive across a co_await.
template <typename... Parts> QStringList gitArgs(Parts... parts) {
    return QStringList{detail::toArg(parts)...};
}

// Bytes of git output kept per stream; the rest is dropped.
inline constexpr qsizetype kGitOutputCap = 268435456;

// The first executable file of `candidates`, else the last candidate.
QString findGitExecutable(const QStringList& candidates);
// Git's path, looked up once per process at its usual places.
QString gitExecutablePath();

// The environment of a git child: ours without git's location variables, without prompts, pager or
// locale-dependent output, then `overrides` on top.
QProcessEnvironment gitEnvironment(const GitEnvironment& overrides = {});

// Runs git with `args` in `workingDirectory`, feeds `input` (if any) on standard input and closes it,
// and captures both output streams as bytes. A non-zero status throws GitError unless `allowFailure`.
// Git runs no program that a repository's configuration names: hooks, the file-system monitor,
// signing and its clean, smudge and merge drivers are switched off on the command line.
QCoro::Task<GitResult> runGit(QStringList args, QString workingDirectory, GitEnvironment overrides = {},
                              std::optional<QByteArray> input = std::nullopt, bool allowFailure = false);

// A work tree that programs in the command sandbox can change, and what git may write beside it.
struct GitWorkTree {
    QString path;
    // Git writes the tree's files (a checkout), not only reads them.
    bool writesFiles = false;
    // The folders git writes in: its git folders, an index file's folder.
    QStringList writableFolders;
};

// As runGit, for a command that takes in the files of `tree` (add) or writes them (read-tree -u). Git
// checks what a name is and then opens it by that name, so a link swapped in meanwhile would lead it to a
// file outside the tree (a key copied into a commit). Where the command sandbox can run, git runs in one
// that shows only the system's program, library and settings folders, the tree, `tree.writableFolders`
// and the user's git ignore and attributes files. Where it cannot, no sandboxed program runs beside git
// either, and git runs plainly.
QCoro::Task<GitResult> runGitOnWorkTree(GitWorkTree tree, QStringList args, QString workingDirectory,
                                        GitEnvironment overrides = {},
                                        std::optional<QByteArray> input = std::nullopt,
                                        bool allowFailure = false);

// bubblewrap's arguments, up to and including "--", for git working on `tree`; `readableFiles` are
// bound read-only.
QStringList gitSandboxArguments(const GitWorkTree& tree, const QStringList& readableFiles,
                                const QString& workingDirectory);

// As runGit, with `hiddenOptions` put in front of the arguments but left out of a GitError's text.
QCoro::Task<GitResult> runGitWithOptions(QStringList hiddenOptions, QStringList args,
                                         QString workingDirectory, GitEnvironment overrides,
                                         std::optional<QByteArray> input, bool allowFailure);

// Runs any program the way git runs: exact environment, captured and capped output, standard input
// closed after `input`, as a child of the process registry (own process group, ended at quit). Never throws
// for a non-zero status; throws ProgramStartError when it cannot start.
QCoro::Task<GitResult> runCapturedProgram(QString program, QStringList args, QString workingDirectory,
                                          QProcessEnvironment environment,
                                          std::optional<QByteArray> input = std::nullopt,
                                          qsizetype outputCap = kGitOutputCap);

// True when `folder` lies inside the work tree of a git repository; never throws.
QCoro::Task<bool> gitIsInsideWorkTree(QString folder);

// The pieces between NUL characters, empty pieces dropped.
QStringList nulSeparatedRecords(const QString& text);

} // namespace quorlai
