#include "app/AgentServices.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/AppState.h"
#include "app/DeepLinkRouter.h"
#include "app/NotificationService.h"
#include "platform/FontConfiguration.h"
#include "platform/FreedMemory.h"
#include "platform/SingleInstance.h"
#include "platform/UrlSchemeHandler.h"
#include "platform/UserDefaults.h"
#include "render/AppFonts.h"
#include "render/ThemeManager.h"
#include "ui/shell/DevicePasswordDialog.h"
#include "ui/shell/FirstFrameReport.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

namespace {

// Long enough for the saved session to be read and its screen built.
constexpr int freedMemoryDelayMs = 3000;

QStringList linksIn(const QStringList& arguments) {
    QStringList links;
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1String("quorlai:"), Qt::CaseInsensitive) ||
            argument.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
            links << argument;
    }
    return links;
}

} // namespace

int main(int argc, char** argv) {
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
    const QStringList links = linksIn(QApplication::arguments());
    quorlai::SingleInstance instance;
    if (!instance.claim()) {
        const bool handed = instance.sendToPrimary(links, 3000);
        QThreadPool::globalInstance()->waitForDone();
        return handed ? 0 : 1;
    }

    // MathJax is not started here: its engines cost about 55 MB each and seconds of processor time, so they
    // load when the first formula is asked for.

    // The shared objects in their start-up order: the store (which restores the session), the updater,
    // the theme.
    quorlai::AppState& state = quorlai::AppState::shared();
    quorlai::UpdateService& updates = quorlai::UpdateService::shared();
    quorlai::ThemeManager& theme = quorlai::ThemeManager::shared();

    quorlai::DeepLinkRouter& deepLinks = quorlai::DeepLinkRouter::shared();
    quorlai::AppLock& appLock = quorlai::AppLock::shared();

    quorlai::AppDelegateHooks hooks;
    // Opening the socket costs milliseconds; a later instance waits for it.
    hooks.startInstanceServer = [&instance] { instance.serve(); };
    hooks.routeDeepLink = [&deepLinks](const QUrl& url) { return deepLinks.handle(url); };
    // The service starts after the first frame (it asks the bus who owns the notification name), and clicks
    // on the app's notifications bring the window forward from then on.
    QPointer<QWidget> mainWindow;
    hooks.startNotifications = [&mainWindow] {
        QWidget* window = mainWindow.data();
        if (!window)
            return;
        QObject::connect(&quorlai::NotificationService::shared(),
                         &quorlai::NotificationService::activationRequested, window, [window] {
                             window->raise();
                             window->activateWindow();
                         });
    };
    hooks.startAnalytics = [] { quorlai::AnalyticsService::shared().start(); };
    hooks.engageAppLock = [&appLock] {
        if (quorlai::AppLock::isEnabled())
            appLock.setLocked(true);
    };
    hooks.flushAnalytics = [] { quorlai::AnalyticsService::shared().flushAtQuit(); };

    quorlai::installAgentServices();
    quorlai::QuorlAIApp app(state, updates, theme, std::move(hooks));
    static quorlai::DialogPasswordPrompt passwordPrompt([&app]() -> QWidget* { return &app.window(); });
    quorlai::DevicePasswordPrompt::setShared(&passwordPrompt);
    mainWindow = &app.window();
    auto followLock = [&app, &appLock] { app.root().setLocked(appLock.isLocked()); };
    QObject::connect(&appLock, &quorlai::AppLock::isLockedChanged, &app, followLock);
    QObject::connect(&instance, &quorlai::SingleInstance::urlsReceived, &app, &quorlai::QuorlAIApp::openURLs);
    app.launch();
    // The other faces, the image format plugins and the saved coding sessions load in the background once
    // the window has painted, ready for the screen the saved session chooses. Started beside the window,
    // their threads and libraries held it up: a thread's start and a library's loading stall the others on
    // the address space and the loader's lock.
    quorlai::afterFirstFrame(app.window(), &app, [] {
        QThreadPool::globalInstance()->start([] { quorlai::AppFonts::registerBundledFonts(); });
        QThreadPool::globalInstance()->start([] { QImageReader::supportedImageFormats(); });
        quorlai::startLoadingCodingSessions();
    });
    // Marked after the launch and the background loads, which start in the turn after the first paint: the
    // mark then comes with the frame, not after what follows it.
    quorlai::reportFirstFrame(app.window());
    followLock();
    // What start-up freed stays with the process until the allocator is told to let it go.
    QTimer::singleShot(freedMemoryDelayMs, &app, [] { quorlai::returnFreedMemory(); });
    if (!links.isEmpty())
        app.openURLs(links);
    return application.exec();
}
