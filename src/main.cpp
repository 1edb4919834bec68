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
#include <memory>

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

    // The window paints its first frame before anything else is built: the palette, the style, the
    // window's face and the application menu's title. The store, the updater and the screens are built
    // into it once it has painted; the first screen the store chooses comes with the next frame.
    quorlai::ThemeManager& theme = quorlai::ThemeManager::shared();
    std::unique_ptr<quorlai::MainWindow> window = quorlai::QuorlAIApp::makeWindow();
    quorlai::MainWindow& shownWindow = *window;

    // MathJax is not started here: its engines cost about 55 MB each and seconds of processor time, so they
    // load when the first formula is asked for.
    std::unique_ptr<quorlai::QuorlAIApp> app;
    auto build = [&] {
        // The shared objects in their start-up order: the store (which restores the session), the updater.
        quorlai::AppState& state = quorlai::AppState::shared();
        quorlai::UpdateService& updates = quorlai::UpdateService::shared();

        quorlai::DeepLinkRouter* deepLinks = &quorlai::DeepLinkRouter::shared();
        quorlai::AppLock* appLock = &quorlai::AppLock::shared();

        quorlai::AppDelegateHooks hooks;
        // Opening the socket costs milliseconds; a later instance waits for it.
        hooks.startInstanceServer = [&instance] { instance.serve(); };
        hooks.routeDeepLink = [deepLinks](const QUrl& url) { return deepLinks->handle(url); };
        // The service starts after the first screen's frame (it asks the bus who owns the notification
        // name), and clicks on the app's notifications bring the window forward from then on.
        QPointer<QWidget> main = &shownWindow;
        hooks.startNotifications = [main] {
            QWidget* window = main.data();
            if (!window)
                return;
            QObject::connect(&quorlai::NotificationService::shared(),
                             &quorlai::NotificationService::activationRequested, window, [window] {
                                 window->raise();
                                 window->activateWindow();
                             });
        };
        hooks.startAnalytics = [] { quorlai::AnalyticsService::shared().start(); };
        hooks.engageAppLock = [appLock] {
            if (quorlai::AppLock::isEnabled())
                appLock->setLocked(true);
        };
        hooks.flushAnalytics = [] { quorlai::AnalyticsService::shared().flushAtQuit(); };

        quorlai::installAgentServices();
        app = std::make_unique<quorlai::QuorlAIApp>(state, updates, theme, std::move(hooks), std::move(window));
        quorlai::QuorlAIApp* shell = app.get();
        static quorlai::DialogPasswordPrompt passwordPrompt([shell]() -> QWidget* { return &shell->window(); });
        quorlai::DevicePasswordPrompt::setShared(&passwordPrompt);
        auto followLock = [shell, appLock] { shell->root().setLocked(appLock->isLocked()); };
        QObject::connect(appLock, &quorlai::AppLock::isLockedChanged, shell, followLock);
        QObject::connect(&instance, &quorlai::SingleInstance::urlsReceived, shell, &quorlai::QuorlAIApp::openURLs);
        shell->launch();
        // The other faces, the image format plugins and the saved coding sessions load in the background
        // once the first screen has painted. Started beside the window, their threads and libraries held it
        // up: a thread's start and a library's loading stall the others on the address space and the
        // loader's lock.
        quorlai::afterFirstFrame(shell->window(), shell, [] {
            QThreadPool::globalInstance()->start([] { quorlai::AppFonts::registerBundledFonts(); });
            QThreadPool::globalInstance()->start([] { QImageReader::supportedImageFormats(); });
            quorlai::startLoadingCodingSessions();
        });
        followLock();
        // What start-up freed stays with the process until the allocator is told to let it go.
        QTimer::singleShot(freedMemoryDelayMs, shell, [] { quorlai::returnFreedMemory(); });
        if (!links.isEmpty())
            shell->openURLs(links);
    };
    // A window that never paints (started hidden) is built into all the same. The frame's mark, watched
    // for after the build (the last watcher sees the paint first), is printed before the build runs.
    quorlai::afterFirstFrame(shownWindow, &application, build, quorlai::QuorlAIApp::launchServicesFallbackMs);
    quorlai::reportFirstFrame(shownWindow);
    shownWindow.show();
    return application.exec();
}
