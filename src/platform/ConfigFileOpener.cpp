/*
 * Opens a file or shows it in the file manager through DesktopFiles, unless a test handler is set.
 * Both actions ask for the handler first and check for a desktop only without one, so tests can
 * run with no graphical application.
 */
#include "platform/ConfigFileOpener.h"

#include "base/Launch.h"
#include "platform/DesktopFiles.h"

#include <QDebug>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>

namespace quorlai {
namespace {

struct ConfigTestHandler {
    QMutex mutex;
    std::function<bool(ConfigFileOpener::Action, const QString&)> function;
};

ConfigTestHandler& configTestHandler() {
    static ConfigTestHandler instance;
    return instance;
}

// Returns a copy made under the lock, so the handler runs with the mutex free and may itself call
// setHandlerForTesting without a deadlock.
std::function<bool(ConfigFileOpener::Action, const QString&)> currentConfigHandler() {
    QMutexLocker lock(&configTestHandler().mutex);
    return configTestHandler().function;
}

bool hasDesktop() {
    // The cast also fails when no application object exists yet.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return true;
    qWarning("ConfigFileOpener: no desktop to open a file with");
    return false;
}

} // namespace

QCoro::Task<bool> ConfigFileOpener::openFile(QString path) {
    if (const auto handler = currentConfigHandler())
        co_return handler(Action::openFile, path);
    // Always the desktop's handler: $VISUAL and $EDITOR often name a terminal editor, which started
    // without a terminal writes into our output and quits while we report the file open.
    co_return hasDesktop() && co_await DesktopFiles::openChecked(std::move(path));
}

bool ConfigFileOpener::revealItem(const QString& path) {
    if (const auto handler = currentConfigHandler())
        return handler(Action::revealItem, path);
    if (!hasDesktop())
        return false;
    // The path is a parameter, not a capture: the coroutine keeps its own copy, while the lambda
    // is gone after this statement. True therefore means started, not shown.
    launch([](QString item) -> QCoro::Task<> { co_await DesktopFiles::showInFileManager(std::move(item)); }(path));
    return true;
}

void ConfigFileOpener::setHandlerForTesting(std::function<bool(Action action, const QString& path)> handler) {
    QMutexLocker lock(&configTestHandler().mutex);
    configTestHandler().function = std::move(handler);
}

} // namespace quorlai
