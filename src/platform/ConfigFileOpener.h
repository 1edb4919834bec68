#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace quorlai {

// Opens configuration files and folders with the desktop's handlers: a JSON file in the user's own
// editor ($VISUAL, then $EDITOR) when one is set, else in the desktop's default application; a folder
// in the file manager with the folder selected.
class ConfigFileOpener {
public:
    enum class Action { openFile, revealItem };

    ConfigFileOpener() = delete;

    // Whether a handler took the file; it does not tell whether a window showed it.
    static bool openFile(const QString& path);
    static bool revealItem(const QString& path);

    // The program and arguments that open `path` in the editor named by `editorCommand`, split like a
    // shell splits words (quotes kept together) but never run through a shell; none when the command
    // names no program.
    static std::optional<QStringList> editorCommandLine(const QString& editorCommand, const QString& path);

    // Until reset with an empty function, both actions call the handler instead of the desktop.
    static void setHandlerForTesting(std::function<bool(Action action, const QString& path)> handler);
};

} // namespace quorlai
