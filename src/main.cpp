#include "launch/ProgramEntry.h"
#include "start/AppFonts.h"
#include "start/AppModule.h"
#include "start/DesktopEntry.h"
#include "start/FontConfiguration.h"
#include "start/InstanceLock.h"
#include "start/MainWindow.h"
#include "start/ProgramModule.h"
#include "start/SecretServiceRead.h"
#include "start/ThemeManager.h"
#include "start/UserDefaults.h"
#include "ui/shell/FirstFrameReport.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QThreadPool>
#include <cstdio>
#include <memory>

namespace {

// How long a window that never paints (started hidden) waits before the app is built into it all the same.
constexpr int unpaintedWindowMs = 1000;

QStringList linksIn(const QStringList& arguments) {
    QStringList links;
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1String("quorlai:"), Qt::CaseInsensitive) ||
            argument.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
            links << argument;
    }
    return links;
}

int cannotStart(const QString& error) {
    std::fprintf(stderr, "quorlai: cannot load the app: %s\n", qPrintable(error));
    QMessageBox::critical(
        nullptr, QStringLiteral("QuorlAI"),
        QStringLiteral("QuorlAI cannot start: it is not installed completely.\n\n%1").arg(error));
    return 1;
}

} // namespace

// The launcher (launch/main.cpp) loads the program and calls this in place of main.
extern "C" __attribute__((visibility("default"))) int QUORLAI_PROGRAM_ENTRY_NAME(int argc, char** argv) {
    // The font configuration is read beside the application object's own start, not by the first font.
    quorlai::startLoadingFontConfiguration();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuorlAI"));
    QApplication::setOrganizationName(QStringLiteral("QuorlAI"));
    // An installed copy is known to the desktop by its package's entry, a development build by the one it
    // writes for links.
    const QString packagedEntry = quorlai::installedDesktopEntry(QApplication::applicationFilePath());
    QApplication::setDesktopFileName(packagedEntry.isEmpty() ? QStringLiteral("quorlai-url-handler")
                                                             : QFileInfo(packagedEntry).completeBaseName());

    // The bundled faces take milliseconds to register: the window's own face registers beside the rest of
    // the start, and the window waits only for what is left of it when it builds. The others follow once
    // the window has painted.
    QThreadPool::globalInstance()->start([] { quorlai::AppFonts::registerWindowFace(); });

    // A first start stores its defaults; the file is written once the window has painted.
    quorlai::UserDefaults::holdWrites();

    // The browser starts a second copy of the app with a link; it hands the link to the running one and
    // leaves, once its workers are done with the application's font database.
    quorlai::AppStart start{nullptr, quorlai::InstanceLock(), linksIn(QApplication::arguments())};
    if (!start.lock.claim()) {
        QString error;
        quorlai::AppModule* module = quorlai::loadAppModule(QStringLiteral(QUORLAI_APP_MODULE), &error);
        const bool handed = module && module->handOverLinks(start.lock, start.links);
        if (!module)
            std::fprintf(stderr, "quorlai: cannot load the app: %s\n", qPrintable(error));
        QThreadPool::globalInstance()->waitForDone();
        return handed ? 0 : 1;
    }

    // The window paints its first frame before anything else is built: the palette, the style, the
    // window's face and the application menu's title. The app's module (the store, the updater, the
    // screens, and the libraries they need) loads beside it on a thread, as the kept session is read; the
    // module is built into the window once it has painted, and the first screen the store chooses comes with
    // the next frame. MathJax is not started here either: its engines load when the first formula is asked
    // for.
    // The kept session's read starts first: its bus connection and thread start before the loader is busy
    // with the module, and the answer is in by the time the window has painted.
    start.keptSession = quorlai::startReadingSecretServiceItem(
        QString::fromLatin1(quorlai::keptSessionService), QString::fromLatin1(quorlai::keptSessionAccount));
    // The module brings the bundled faces: they register on its thread once it is loaded, while the GUI
    // thread builds the app. A face asked for before its turn is registered by whoever asks for it.
    quorlai::ModulePreload preload(QStringLiteral(QUORLAI_APP_MODULE),
                                   [] { quorlai::AppFonts::registerBundledFonts(); });
    quorlai::ThemeManager::shared();
    start.window = quorlai::MainWindow::make();
    quorlai::MainWindow& window = *start.window;
    // The window's face is the app's default too: a line edit lays out its empty text in the default face as
    // it is made, before it takes its own, and the system's face cost engines of its own for that text.
    QApplication::setFont(window.font());
    std::unique_ptr<QObject> app;
    auto build = [&] {
        preload.wait();
        QString error;
        quorlai::AppModule* module = quorlai::loadAppModule(QStringLiteral(QUORLAI_APP_MODULE), &error);
        if (!module) {
            QCoreApplication::exit(cannotStart(error));
            return;
        }
        app.reset(module->buildApp(start));
    };
    // The frame's mark, watched for after the build (the last watcher sees the paint first), is printed
    // before the build runs.
    quorlai::afterFirstFrame(window, &application, build, unpaintedWindowMs);
    quorlai::reportFirstFrame(window);
    window.show();
    const int status = application.exec();
    app.reset();
    return status;
}
