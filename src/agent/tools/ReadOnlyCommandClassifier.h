#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace quorlai {

// Whether a shell command can only read, so that assisted approvals may run it without asking:
// one program of a short list, no shell syntax, only plain characters, every path argument inside
// the project, and only options known to be harmless for that program (an unknown option may write
// files, run programs or follow links out of the project, so it counts against the command).
// `root` is the project folder, `workingDirectory` the request's folder relative to it ("." for the
// root). Reads the file system, changes nothing.
bool isReadOnlyCommand(const QString& command, const QString& root, const QString& workingDirectory);

// What an "allow always" answer for `command` is remembered and matched under: the program word,
// or for a build tool with built-in subcommands the program and its subcommand ("cargo build").
// Absent unless the command is plain words (no "$", backslash, globbing, brace, tilde or history
// syntax, and quotes only around plain text) and its program is one known to run no other program
// its arguments name: the read-only programs above with only their harmless options, git's reading
// subcommands, tar without its program and folder options, a few programs that only compute, and the
// built-in subcommands of a build tool without the options that choose another manifest, runner or
// wrapper. Runners (env, sh -c, make, npm run, poetry, cargo run, kubectl exec, ...) are never
// covered, nor a program named by a path outside the system's program folders.
std::optional<QString> alwaysAllowProgram(const QString& command);

// The git subcommands of `command` that write the repository's own files (index, objects, refs),
// in order and without repeats, wherever the command runs git among its sequences, pipelines,
// subshells and groups. Each git invocation must be plain words (redirections aside), with no
// global option but the pager's and only subcommands known here; no other command may mention git
// or change folder, and nothing may run in the background. Empty for any other command, and for
// one that only reads.
QStringList gitRepositoryWrites(const QString& command);

// One git run of a command: its arguments after the program word, and whether it runs only when
// the one before succeeded ("&&"; else ";" or a line break).
struct GitInvocation {
    QStringList arguments;
    bool afterSuccess = false;
    friend bool operator==(const GitInvocation&, const GitInvocation&) = default;
};

// The git runs of `command` when it is nothing but git invocations of plain words (as
// gitRepositoryWrites reads them); absent for any other command.
std::optional<std::vector<GitInvocation>> gitInvocations(const QString& command);

} // namespace quorlai
