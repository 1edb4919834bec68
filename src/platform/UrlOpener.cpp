/*
 * Passes an address to the test handler if one is set, and otherwise to the desktop, which needs a
 * QGuiApplication. open() goes through QDesktopServices, while openChecked() is a coroutine that
 * awaits DesktopOpener. Both look up the handler first, in one process-wide slot guarded by a
 * mutex.
 */
#include "platform/UrlOpener.h"

#include "platform/DesktopOpener.h"

#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>

namespace quorlai {
namespace {

struct UrlTestHandler {
    QMutex mutex;
    std::function<bool(const QUrl&)> function;
};

UrlTestHandler& urlTestHandler() {
    static UrlTestHandler instance;
    return instance;
}

// Returns a copy, so the mutex is free again before the handler runs; a handler that calls
// setHandlerForTesting() would otherwise deadlock.
std::function<bool(const QUrl&)> currentUrlHandler() {
    QMutexLocker lock(&urlTestHandler().mutex);
    return urlTestHandler().function;
}

} // namespace

bool UrlOpener::open(const QUrl& url) {
    if (const auto handler = currentUrlHandler())
        return handler(url);
    // The desktop services come with the GUI application; a command-line run has none.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qWarning("UrlOpener: no desktop to open an address with");
        return false;
    }
    const bool handed = QDesktopServices::openUrl(url);
    // The address may carry sign-in state, so only its scheme and host are logged.
    if (!handed)
        qWarning().noquote() << "UrlOpener: the desktop did not take the address"
                             << QStringLiteral("%1://%2").arg(url.scheme(), url.host());
    return handed;
}

QCoro::Task<bool> UrlOpener::openChecked(QUrl url) {
    if (const auto handler = currentUrlHandler())
        co_return handler(url);
    // The cast also gives null when no application object exists, so that case ends here too.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qWarning("UrlOpener: no desktop to open an address with");
        co_return false;
    }
    co_return co_await DesktopOpener::open(std::move(url));
}

void UrlOpener::setHandlerForTesting(std::function<bool(const QUrl&)> handler) {
    QMutexLocker lock(&urlTestHandler().mutex);
    urlTestHandler().function = std::move(handler);
}

} // namespace quorlai
