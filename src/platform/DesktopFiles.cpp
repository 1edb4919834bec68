/*
 * Hands files and folders to the desktop by three routes. showInFileManager asks the file manager
 * over D-Bus and falls back to openWithDesktop on the parent folder; open goes straight to
 * openWithDesktop; openChecked waits for the verdict of DesktopOpener. A test handler, when set,
 * is consulted before the check for a GUI application, so tests can run without one.
 */
#include "platform/DesktopFiles.h"

#include "platform/DesktopOpener.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>

namespace quorlai {
namespace {

std::function<bool(const QUrl&)>& desktopTestHandler() {
    static std::function<bool(const QUrl&)> instance;
    return instance;
}

bool openWithDesktop(const QUrl& url) {
    if (desktopTestHandler())
        return desktopTestHandler()(url);
    // The cast gives null for a plain QCoreApplication and when no application exists;
    // QDesktopServices belongs to Qt GUI and needs the former kind.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qWarning("DesktopFiles: no desktop to open a file with");
        return false;
    }
    const bool handed = QDesktopServices::openUrl(url);
    if (!handed)
        qWarning("DesktopFiles: the desktop did not take a file");
    return handed;
}

} // namespace

QCoro::Task<bool> DesktopFiles::showInFileManager(QString path) {
    const QUrl item = QUrl::fromLocalFile(path);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{item.toString(QUrl::FullyEncoded)} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Waits at most 5000 ms. A timeout or a missing service comes back as an error message,
        // which leads to the fallback below.
        const QDBusMessage reply = co_await bus.asyncCall(call, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return true;
        qInfo().noquote() << "DesktopFiles: the file manager did not answer:" << reply.errorName();
    }
    co_return openWithDesktop(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

bool DesktopFiles::open(const QString& path) {
    return openWithDesktop(QUrl::fromLocalFile(path));
}

QCoro::Task<bool> DesktopFiles::openChecked(QString path) {
    const QUrl url = QUrl::fromLocalFile(path);
    if (desktopTestHandler())
        co_return desktopTestHandler()(url);
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qWarning("DesktopFiles: no desktop to open a file with");
        co_return false;
    }
    co_return co_await DesktopOpener::open(url);
}

void DesktopFiles::setHandlerForTesting(std::function<bool(const QUrl&)> handler) {
    desktopTestHandler() = std::move(handler);
}

} // namespace quorlai
