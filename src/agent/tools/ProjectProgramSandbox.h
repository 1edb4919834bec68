#pragma once

#include "agent/config/CommandSandboxSettings.h"

#include <QCoro/QCoroTask>

namespace quorlai {

// Whether a project's own hook or MCP server starts in the command sandbox: whenever the sandbox
// can run here, whatever the switch for the agent's commands says, since a project program runs
// what the agent may have rewritten (a script, a Makefile, a module it imports). With the switch
// on, always: a sandbox that cannot run then refuses the start.
QCoro::Task<bool> projectProgramSandboxed(CommandSandboxSettings sandbox);

} // namespace quorlai
