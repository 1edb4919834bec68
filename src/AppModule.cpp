// The app's module: everything but the first frame, built into the window the program has shown.
#include "start/AppModule.h"

#include "agent/session/CodingSessionStore.h"
#include "app/AgentServices.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/AppState.h"
#include "app/DeepLinkRouter.h"
#include "app/NotificationService.h"
#include "app/SharedServices.h"
#include "platform/FreedMemory.h"
#include "platform/SingleInstance.h"
#include "start/AppFonts.h"
#include "start/ThemeManager.h"
#include "ui/agent/FolderChooserDialog.h"
#include "ui/shell/DevicePasswordDialog.h"
#include "ui/shell/FirstFrameReport.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

namespace {

// Long enough for the saved session to be read and its screen built.
constexpr int freedMemoryDelayMs = 3000;

class Module final : public quorlai::AppModule {
public:
    QObject* buildApp(quorlai::AppStart& start) override;
    bool handOverLinks(quorlai::InstanceLock& lock, const QStringList& links) override;
};

} // namespace

QObject* Module::buildApp(quorlai::AppStart& start) {
    // The shared objects in their start-up order: the store (which restores the session), the updater.
    quorlai::AppState& state = quorlai::AppState::shared();
    quorlai::UpdateService& updates = quorlai::UpdateService::shared();

    quorlai::DeepLinkRouter* deepLinks = &quorlai::DeepLinkRouter::shared();
    quorlai::AppLock* appLock = &quorlai::AppLock::shared();
    auto* instance = new quorlai::SingleInstance(std::move(start.lock));

    quorlai::AppDelegateHooks hooks;
    // Opening the socket costs milliseconds; a later instance waits for it.
    hooks.startInstanceServer = [instance] { instance->serve(); };
    hooks.routeDeepLink = [deepLinks](const QUrl& url) { return deepLinks->handle(url); };
    // The service starts after the first screen's frame (it asks the bus who owns the notification name),
    // and clicks on the app's notifications bring the window forward from then on.
    QPointer<QWidget> main = start.window.get();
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
    quorlai::connectSharedServices(state, quorlai::presentFolderChooser);
    auto* app = new quorlai::QuorlAIApp(state, updates, quorlai::ThemeManager::shared(), std::move(hooks),
                                        std::move(start.window));
    instance->setParent(app);
    static quorlai::DialogPasswordPrompt passwordPrompt([app]() -> QWidget* { return &app->window(); });
    quorlai::DevicePasswordPrompt::setShared(&passwordPrompt);
    auto followLock = [app, appLock] { app->root().setLocked(appLock->isLocked()); };
    QObject::connect(appLock, &quorlai::AppLock::isLockedChanged, app, followLock);
    QObject::connect(instance, &quorlai::SingleInstance::urlsReceived, app, &quorlai::QuorlAIApp::openURLs);
    app->launch();
    // The other faces, the image format plugins and the saved coding sessions load in the background once
    // the first screen has painted. Started beside the window, their threads and libraries held it up: a
    // thread's start and a library's loading stall the others on the address space and the loader's lock.
    quorlai::afterFirstFrame(app->window(), app, [] {
        QThreadPool::globalInstance()->start([] { quorlai::AppFonts::registerBundledFonts(); });
        QThreadPool::globalInstance()->start([] { QImageReader::supportedImageFormats(); });
        quorlai::startLoadingCodingSessions();
        QObject::connect(&quorlai::CodingSessionStore::shared(), &quorlai::CodingSessionStore::saveFailed,
                         &quorlai::AppState::shared(), &quorlai::AppState::reportDataNotSaved);
    });
    followLock();
    // What start-up freed stays with the process until the allocator is told to let it go.
    QTimer::singleShot(freedMemoryDelayMs, app, [] { quorlai::returnFreedMemory(); });
    if (!start.links.isEmpty())
        app->openURLs(start.links);
    return app;
}

bool Module::handOverLinks(quorlai::InstanceLock& lock, const QStringList& links) {
    quorlai::SingleInstance instance(std::move(lock));
    return instance.sendToPrimary(links, 3000);
}

extern "C" Q_DECL_EXPORT quorlai::AppModule* quorlai_app_module() {
    static Module module;
    return &module;
}
