#include "ui/shell/MainWindow.h"

namespace quorlai {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("QuorlAI"));
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    setCentralWidget(content);
    resize(900, 600);
}

} // namespace quorlai
