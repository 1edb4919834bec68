#include "start/MainWindow.h"

#include "start/UserDefaults.h"
#include "start/AppFonts.h"
#include "start/AppStyle.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

namespace quorlai {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("QuorlAI"));
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    setCentralWidget(content);
    setMinimumSize(smallestSize);
    const QByteArray stored = UserDefaults::value(geometryKey).toByteArray();
    if (stored.isEmpty() || !restoreGeometry(stored))
        resize(defaultSize);
    // Quitting (the menu, a signal) ends the app without closing the window first.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::rememberGeometry);
}

std::unique_ptr<MainWindow> MainWindow::make() {
    installAppStyle();
    auto window = std::make_unique<MainWindow>();
    // The menu bar loads its style's icons and lays out no text yet: it is made while the window's face
    // is still registering, before the first font is asked for. The other faces wait for the first screen
    // that draws with them (RootView).
    QMenuBar* menuBar = window->menuBar();
    AppFonts::registerWindowFace();
    window->setFont(AppFonts::font(AppFonts::Family::inter, AppFonts::Weight::regular, 13));
    QMenu* menu = menuBar->addMenu(QStringLiteral("QuorlAI"));
    menu->setObjectName(QStringLiteral("applicationMenu"));
    return window;
}

void MainWindow::rememberGeometry() {
    UserDefaults::setValue(geometryKey, saveGeometry());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        rememberGeometry();
}

} // namespace quorlai
