// The app's module: everything but the first frame, built into the window the program has shown.
#include "start/AppModule.h"

#include "agent/session/CodingSessionStore.h"
#include "agent/workspace/WorkspaceService.h"
#include "api/APIClient.h"
#include "api/AccessTokenService.h"
#include "api/AccountService.h"
#include "api/AppConfig.h"
#include "api/AuthService.h"
#include "api/CookieStore.h"
#include "api/DeviceApprovalService.h"
#include "api/FeatureRequestService.h"
#include "api/FeedbackService.h"
#include "api/OAuthService.h"
#include "app/AccountSession.h"
#include "app/AgentServices.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/AttachmentImageStore.h"
#include "app/DeepLinkRouter.h"
#include "app/NotificationService.h"
#include "app/SettingsNavigation.h"
#include "base/Launch.h"
#include "chat/ChatService.h"
#include "chat/MemoryService.h"
#include "chat/PersonalizationService.h"
#include "chat/UserService.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"
#include "cloud/SyncedSessionService.h"
#include "platform/FolderChooser.h"
#include "platform/FreedMemory.h"
#include "platform/PamDeviceOwnerAuthenticator.h"
#include "platform/PasswordPromptStack.h"
#include "platform/SingleInstance.h"
#include "start/AppFonts.h"
#include "start/ThemeManager.h"
#include "start/UserDefaults.h"
#include "ui/agent/FolderChooserDialog.h"
#include "ui/shell/DevicePasswordDialog.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

using namespace quorlai;

// Long enough for the saved session to be read and its screen built.
constexpr int freedMemoryDelayMs = 3000;

// The application's services, each made once, in the order they depend on each other: the client over
// its cookie store, the services that speak through it, then the state the screens share. Those that
// connect to the desktop or open a client of their own as they are made wait for their first use.
class ModuleServices {
public:
    ModuleServices()
        : m_services{
              .api = m_api,
              .auth = m_auth,
              .oauth = m_oauth,
              .account = m_account,
              .accessTokens = m_accessTokens,
              .deviceApproval = m_deviceApproval,
              .featureRequests = m_featureRequests,
              .feedback = m_feedback,
              .chat = m_chat,
              .user = m_user,
              .memories = m_memories,
              .personalization = m_personalization,
              .analytics = [this]() -> AnalyticsService& { return analytics(); },
              .notifications = [this]() -> NotificationService& { return notifications(); },
              .appLock = m_appLock,
              .deepLinks = m_deepLinks,
              .settingsNavigation = m_settingsNavigation,
              .cloud = m_cloud,
              .cloudRuns = m_cloudRuns,
              .cloudNavigation = m_cloudNavigation,
              .cloudAvailability = m_cloudAvailability,
              .syncedSessions = m_syncedSessions,
              .codingSessions = [this]() -> CodingSessionStore& { return m_agent.codingSessions(); },
              .workspaces = [this]() -> WorkspaceService& { return m_agent.workspaces(); },
              .attachmentImages = m_attachmentImages,
              .passwordPrompts = m_passwordPrompts,
              .webBaseURL = AppConfig::webBaseURL(),
          } {}
    ModuleServices(const ModuleServices&) = delete;
    ModuleServices& operator=(const ModuleServices&) = delete;

    const AppServices& services() const { return m_services; }
    UpdateService& updates() { return m_updates; }

private:
    AnalyticsService& analytics() {
        if (!m_analytics)
            m_analytics =
                std::make_unique<AnalyticsService>(UserDefaults::settings(), AppConfig::analyticsToken());
        return *m_analytics;
    }
    NotificationService& notifications() {
        if (!m_notifications)
            m_notifications = NotificationService::onSessionBus();
        return *m_notifications;
    }

    CookieStore m_cookies;
    APIClient m_api{AppConfig::apiBaseURL(), m_cookies};
    AuthService m_auth{m_api};
    OAuthService m_oauth{m_auth};
    AccountService m_account{m_api};
    AccessTokenService m_accessTokens{m_api};
    DeviceApprovalService m_deviceApproval{m_api};
    FeatureRequestService m_featureRequests{m_api};
    FeedbackService m_feedback{m_api};
    ChatService m_chat{m_api};
    UserService m_user{m_api};
    MemoryService m_memories{m_api};
    PersonalizationService m_personalization{m_api};
    CloudService m_cloud{m_api};
    CloudNavigation m_cloudNavigation;
    CloudAvailability m_cloudAvailability{m_api, m_cloudNavigation};
    CloudRunWatcher m_cloudRuns{m_cloud};
    SyncedSessionService m_syncedSessions{m_api};
    // Unlocking and turning the lock on or off ask for the computer's password through the prompts.
    PasswordPromptStack m_passwordPrompts;
    AppLock m_appLock{std::make_shared<PamDeviceOwnerAuthenticator>(
                          PamDeviceOwnerAuthenticator::defaultServiceName(), m_passwordPrompts),
                      true};
    DeepLinkRouter m_deepLinks;
    SettingsNavigation m_settingsNavigation;
    // The updater asks the service through the client's network session, with its cookies.
    UpdateService m_updates{UpdateServiceOptions{.network = m_api.session()}};
    // Made at first use: the analytics client, the session bus.
    std::unique_ptr<AnalyticsService> m_analytics;
    std::unique_ptr<NotificationService> m_notifications;
    // The coding agent reports its runs and posts its approvals through those two, still at their first use.
    AgentServices m_agent{m_api, [this]() -> AnalyticsService& { return analytics(); },
                          [this]() -> NotificationService& { return notifications(); }};
    // Pictures stored at the service come with the client's cookies.
    AttachmentImageStore m_attachmentImages{*m_api.session()};
    AppServices m_services;
};

class Module final : public AppModule {
public:
    QObject* buildApp(AppStart& start) override;
    bool handOverLinks(InstanceLock& lock, const QStringList& links) override;

private:
    // The services and the store, made once and kept for the whole run: work still under way at quit
    // holds on to them.
    ModuleServices* m_services = nullptr;
    AppState* m_state = nullptr;
};

} // namespace

QObject* Module::buildApp(quorlai::AppStart& start) {
    m_services = new ModuleServices();
    const quorlai::AppServices& services = m_services->services();
    // The store restores the saved session as it starts.
    quorlai::AppStateServices stateServices = quorlai::AppStateServices::of(services);
    stateServices.keptSession = start.keptSession;
    m_state = new quorlai::AppState(std::move(stateServices));
    quorlai::AppState* state = m_state;
    quorlai::launch(state->account().start());
    quorlai::UpdateService& updates = m_services->updates();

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
    quorlai::FolderChooser::setPresenter(quorlai::presentFolderChooser);
    // The window's dialog asks for the password, unless the lock screen is up and asks itself: the dialog
    // lies beneath before any lock screen can show.
    static quorlai::DialogPasswordPrompt passwordPrompt([main]() -> QWidget* { return main.data(); });
    services.passwordPrompts.push(passwordPrompt);
    auto* app = new quorlai::QuorlAIApp(*state, updates, quorlai::ThemeManager::shared(), services,
                                        std::move(hooks), std::move(start.window));
    instance->setParent(app);
    auto followLock = [app, appLock] { app->root().setLocked(appLock->isLocked()); };
    QObject::connect(appLock, &quorlai::AppLock::isLockedChanged, app, followLock);
    QObject::connect(instance, &quorlai::SingleInstance::urlsReceived, app, &quorlai::QuorlAIApp::openURLs);
    app->launch();
    // The other faces and the saved coding sessions load in the background once the first screen has
    // painted. Started beside the window, their threads and libraries held it up: a thread's start and a
    // library's loading stall the others on the address space and the loader's lock.
    app->afterFirstScreen(app, [state, &services] {
        QThreadPool::globalInstance()->start([] { quorlai::AppFonts::registerBundledFonts(); });
        quorlai::startLoadingCodingSessions(services);
        QObject::connect(&services.codingSessions(), &quorlai::CodingSessionStore::saveFailed, state,
                         &quorlai::AppState::reportDataNotSaved);
    });
    followLock();
    // What start-up freed stays with the process until the allocator is told to let it go. The image format
    // plugins, which a picture's first decoding would load all at once, load then too: during the start their
    // files (megabytes read from disk) and the loader's lock held up the first screen's data.
    QTimer::singleShot(freedMemoryDelayMs, app, [] {
        QThreadPool::globalInstance()->start([] { QImageReader::supportedImageFormats(); });
        quorlai::returnFreedMemory();
    });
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
