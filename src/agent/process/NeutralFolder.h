#pragma once

#include <QString>
#include <QStringList>

namespace quorlai {

// The working folder of the hooks and MCP servers that run outside the sandbox: an empty folder of
// the app's own (read-only to its owner), so that nothing a command left in a project, a module,
// a package folder or a script, is found there by a program that looks in its working folder.
// Never inside one of `avoid` (the places sandboxed commands may write). Made on first use.
QString neutralWorkingFolder(const QStringList& avoid);

} // namespace quorlai
