#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>

namespace quorlai {

// Files and folders handed to the desktop: shown in the file manager, or opened with the desktop's
// handler for their type.
class DesktopFiles {
public:
    DesktopFiles() = delete;

    // Asks the file manager to show the item selected (org.freedesktop.FileManager1 ShowItems); when
    // no file manager answers, opens the folder that holds it. Whether something was handed over.
    static QCoro::Task<bool> showInFileManager(QString path);
    // Opens a file or folder with the desktop's handler for it.
    static bool open(const QString& path);
    // Whether something on the desktop took the file, for the places that tell the user otherwise.
    static QCoro::Task<bool> openChecked(QString path);

    // Until reset with an empty function, what would go to the desktop's handlers (QDesktopServices)
    // goes to the handler; the file manager is still asked over D-Bus first.
    static void setHandlerForTesting(std::function<bool(const QUrl&)> handler);
};

} // namespace quorlai
