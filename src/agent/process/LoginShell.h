#pragma once

#include <QString>

namespace quorlai {

// The shell through which commands, hooks, MCP servers and the GitHub client start: $SHELL when it
// names an executable file by absolute path, else the user's shell from the password database,
// else "/bin/sh".
QString loginShellPath();

} // namespace quorlai
