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

// The program word an "allow always" answer for `command` is remembered and matched under. Absent
// unless the command is plain words (no "$", backslash, globbing, brace, tilde or history syntax,
// and quotes only around plain text), its first word is not an assignment or a wrapper that runs
// another program (env, xargs, sh -c, sudo, nohup, time, ...), and none of its options runs
// another program or writes elsewhere (git -c / -C / --output, find -exec, tar --to-command, and
// for the programs listed above any option not known to be harmless).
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
