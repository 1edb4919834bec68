#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace quorlai {

// The files of a project that a configured command line names: what a project's hook or MCP server
// runs when it starts outside the sandbox. The trust given to the project covers their contents,
// and the command starts outside the project with those names made absolute, so that nothing the
// agent wrote there since runs in its place, whether named or found through the working folder.
// Only existing regular files count; a folder's contents do not. Blocking file reads.
struct NamedProjectFiles {
    // The files inside the project, absolute, in the order they are named, without repeats.
    QStringList files;
    // The command line with every relative name of an existing file (inside the project or not)
    // replaced by its absolute path: the words of `ofArguments`, or the text of `ofShellCommand`.
    QStringList words;
    QString command;

    // A program and its arguments, as an MCP server is configured. The program counts only when it
    // has a slash in it: a bare name is looked up in PATH, not in the project.
    static NamedProjectFiles ofArguments(const QStringList& words, const QString& projectRoot);
    // A shell command line, as a hook is configured: its literal words, a word starting with
    // $QUORLAI_PROJECT_DIR read as the project's path. Words with any other expansion or a
    // wildcard name nothing; a bare command name (one without a slash) is looked up in PATH.
    static NamedProjectFiles ofShellCommand(const QString& command, const QString& projectRoot);

    // SHA-256 over each file's project-relative path and contents, as 64 lowercase hex characters:
    // the same for a worktree of the project holding the same files.
    QString digest(const QString& projectRoot) const;

    // Why a start outside the sandbox is refused, as a sentence for the user: the configuration was
    // loaded for a start inside it (no digest), or a named file changed since it was trusted.
    // Nothing when `currentDigest` is the trusted one.
    static std::optional<QString> refusal(const std::optional<QString>& trustedDigest,
                                          const QString& currentDigest);
    // Why a start outside the sandbox is refused after the agent changed the project (`changes`,
    // what it did, as the timeline summarizes it) since the user trusted it; nothing without one.
    static std::optional<QString> refusal(const QStringList& changes);
};

} // namespace quorlai
