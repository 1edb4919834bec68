#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace quorlai {

// Opens configuration files and folders with the desktop's handlers: a file in the desktop's default
// application for its type, a folder in the file manager with the folder selected.
class ConfigFileOpener {
public:
    enum class Action { openFile, revealItem };

    ConfigFileOpener() = delete;

    // Whether a handler took the file; it does not tell whether a window showed it.
    static QCoro::Task<bool> openFile(QString path);
    static bool revealItem(const QString& path);

    // Until reset with an empty function, both actions call the handler instead of the desktop.
    static void setHandlerForTesting(std::function<bool(Action action, const QString& path)> handler);
};

} // namespace quorlai
