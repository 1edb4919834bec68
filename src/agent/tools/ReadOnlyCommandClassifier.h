#pragma once

#include <QString>

namespace quorlai {

// Whether a shell command can only read, so that assisted approvals may run it without asking:
// one program of a short list, no shell syntax, only plain characters, every path argument inside
// the project, and only options known to be harmless for that program (an unknown option may write
// files, run programs or follow links out of the project, so it counts against the command).
// `root` is the project folder, `workingDirectory` the request's folder relative to it ("." for the
// root). Reads the file system, changes nothing.
bool isReadOnlyCommand(const QString& command, const QString& root, const QString& workingDirectory);

} // namespace quorlai
