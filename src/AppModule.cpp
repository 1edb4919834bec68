// The app's module: everything but the first frame, built into the window the program has shown.
#include "start/AppModule.h"

#include "agent/session/CodingSessionStore.h"
#include "agent/workspace/WorkspaceService.h"
#include "api/APIClient.h"
#include "api/AppConfig.h"
#include "api/AuthService.h"
#include "api/OAuthService.h"
#include "app/AccountSession.h"
#include "app/AgentServices.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/DeepLinkRouter.h"
#include "app/NotificationService.h"
#include "app/SettingsNavigation.h"
#include "app/SharedServices.h"
#include "base/Launch.h"
#include "chat/ChatService.h"
#include "chat/UserService.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"
#include "cloud/SyncedSessionService.h"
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

private:
    static quorlai::AppServices& services();

    // The store, kept for the whole run as the services are.
    quorlai::AppState* m_state = nullptr;
};

} // namespace

// The application's services, made once here and handed down; those made at first use stay unmade until then.
quorlai::AppServices& Module::services() {
    using namespace quorlai;
    static AppServices made{
        .api = APIClient::shared(),
        .auth = AuthService::shared(),
        .oauth = OAuthService::shared(),
        .chat = ChatService::shared(),
        .user = UserService::shared(),
        .analytics = []() -> AnalyticsService& { return AnalyticsService::shared(); },
        .notifications = []() -> NotificationService& { return NotificationService::shared(); },
        .appLock = AppLock::shared(),
        .deepLinks = DeepLinkRouter::shared(),
        .settingsNavigation = SettingsNavigation::shared(),
        .cloud = CloudService::shared(),
        .cloudRuns = CloudRunWatcher::shared(),
        .cloudNavigation = CloudNavigation::shared(),
        .cloudAvailability = CloudAvailability::shared(),
        .syncedSessions = SyncedSessionService::shared(),
        .codingSessions = []() -> CodingSessionStore& { return CodingSessionStore::shared(); },
        .workspaces = []() -> WorkspaceService& { return WorkspaceService::shared(); },
        .webBaseURL = AppConfig::webBaseURL(),
    };
    return made;
}

QObject* Module::buildApp(quorlai::AppStart& start) {
    quorlai::AppServices& services = this->services();
    // The store restores the saved session as it starts; then the updater.
    m_state = new quorlai::AppState(quorlai::AppStateServices::of(services));
    quorlai::AppState* state = m_state;
    quorlai::launch(state->account().start());
    quorlai::UpdateService& updates = quorlai::UpdateService::shared();

    quorlai::DeepLinkRouter* deepLinks = &services.deepLinks;
    quorlai::AppLock* appLock = &services.appLock;
    auto* instance = new quorlai::SingleInstance(std::move(start.lock));

    quorlai::AppDelegateHooks hooks;
    // Opening the socket costs milliseconds; a later instance waits for it.
    hooks.startInstanceServer = [instance] { instance->serve(); };
    hooks.routeDeepLink = [deepLinks](const QUrl& url) { return deepLinks->handle(url); };
    // The service starts after the first screen's frame (it asks the bus who owns the notification name),
    // and clicks on the app's notifications bring the window forward from then on.
    QPointer<QWidget> main = start.window.get();
    hooks.startNotifications = [main, notifications = services.notifications,
                                navigation = &services.cloudNavigation] {
        QWidget* window = main.data();
        if (!window)
            return;
        QObject::connect(&notifications(), &quorlai::NotificationService::activationRequested, window,
                         [window] {
                             window->raise();
                             window->activateWindow();
                         });
        QObject::connect(&notifications(), &quorlai::NotificationService::cloudRunClicked, navigation,
                         &quorlai::CloudNavigation::openRun);
    };
    hooks.startAnalytics = [analytics = services.analytics] { analytics().start(); };
    hooks.engageAppLock = [appLock] {
        if (quorlai::AppLock::isEnabled())
            appLock->setLocked(true);
    };
    hooks.flushAnalytics = [analytics = services.analytics] { analytics().flushAtQuit(); };

    quorlai::installAgentServices(services);
    quorlai::connectSharedServices(*state, quorlai::presentFolderChooser);
    auto* app = new quorlai::QuorlAIApp(*state, updates, quorlai::ThemeManager::shared(), services,
                                        std::move(hooks), std::move(start.window));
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
    quorlai::afterFirstFrame(app->window(), app, [state, &services] {
        QThreadPool::globalInstance()->start([] { quorlai::AppFonts::registerBundledFonts(); });
        QThreadPool::globalInstance()->start([] { QImageReader::supportedImageFormats(); });
        quorlai::startLoadingCodingSessions(services);
        QObject::connect(&services.codingSessions(), &quorlai::CodingSessionStore::saveFailed, state,
                         &quorlai::AppState::reportDataNotSaved);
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
