/*
 * Sets up the application's top-level window around an empty content widget and carries its
 * geometry from one run to the next: the constructor restores what closeEvent or aboutToQuit last
 * stored.
 */
#include "ui/shell/MainWindow.h"

#include "platform/UserDefaults.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace quorlai {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("QuorlAI"));
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    setCentralWidget(content);
    setMinimumSize(smallestSize);
    const QByteArray stored = UserDefaults::value(geometryKey).toByteArray();
    // Bytes that restoreGeometry rejects fall back to the default size, just as a missing value
    // does.
    if (stored.isEmpty() || !restoreGeometry(stored))
        resize(defaultSize);
    // Quitting (the menu, a signal) ends the app without closing the window first.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::rememberGeometry);
}

void MainWindow::rememberGeometry() {
    UserDefaults::setValue(geometryKey, saveGeometry());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // A refused close leaves the window open, so nothing is stored then.
    if (event->isAccepted())
        rememberGeometry();
}

} // namespace quorlai
