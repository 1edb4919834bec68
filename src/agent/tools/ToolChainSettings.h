#pragma once

#include <QString>
#include <QStringList>

namespace quorlai {

// The settings and credential files that lie inside the tool chains a sandboxed command sees of
// the home folder: a package manager's global settings under a Node or Python version, a conda
// installation's condarc, pub's credentials.json. Found by the tools' own file names, anywhere in
// the folder, since each version or environment keeps its own.
class ToolChainSettings {
public:
    ToolChainSettings() = delete;

    // The entries below `folder` (itself not followed when a link, walked completely, links in it
    // not followed) that bear such a name, as absolute paths below `folder`, sorted. Blocking.
    static QStringList find(const QString& folder);

    // Whether a file of this name holds a tool's settings or credentials.
    static bool isSettingsName(const QString& name);

    // Whether a file of this name is read as INI-style lines, so that a copy without its secret
    // lines can keep its other settings (a registry mirror).
    static bool keepsCopyWithoutSecrets(const QString& name);
};

} // namespace quorlai
