#include "ui/shell/MainWindow.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuorlAI"));
    QApplication::setOrganizationName(QStringLiteral("QuorlAI"));
    quorlai::MainWindow window;
    window.show();
    return app.exec();
}
