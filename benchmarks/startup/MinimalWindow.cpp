// The reference the app's start is measured against: a main window with one label, started and
// marked at its first frame exactly as the app is.
#include "ui/shell/FirstFrameReport.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Sign in to QuorlAI")));
    window.resize(900, 600);
    quorlai::reportFirstFrame(window);
    window.show();
    return application.exec();
}
