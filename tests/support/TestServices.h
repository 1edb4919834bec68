#pragma once

#include "agent/session/CodingSessionStore.h"
#include "agent/workspace/WorkspaceService.h"
#include "api/APIClient.h"
#include "api/OAuthService.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/AppServices.h"
#include "app/DeepLinkRouter.h"
#include "app/NotificationService.h"
#include "app/SettingsNavigation.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"
#include "cloud/SyncedSessionService.h"
#include "platform/PamDeviceOwnerAuthenticator.h"
#include "start/UserDefaults.h"

#include <QCoreApplication>
#include <memory>

namespace quorlai::test {

// The application's services as a test composes them: the store's clients the test made against the
// stand-in service, and the rest made here, the test's own. The coding sessions and the notifications are
// the program's (their sessions and the desktop bus are).
class TestServices {
public:
    TestServices(APIClient& api, AuthService& auth, ChatService& chat, UserService& user,
                 QString webBaseURL = QStringLiteral("https://quorlai.example"))
        : oauth(&auth), analytics(UserDefaults::settings(), QString()),
          appLock(std::make_shared<PamDeviceOwnerAuthenticator>(), false),
          deepLinks([webBaseURL] { return webBaseURL; }), cloud(api), cloudRuns(cloud), syncedSessions(api),
          m_services{
              .api = api,
              .auth = auth,
              .oauth = oauth,
              .chat = chat,
              .user = user,
              .analytics = [this]() -> AnalyticsService& { return analytics; },
              .notifications = []() -> NotificationService& { return NotificationService::shared(); },
              .appLock = appLock,
              .deepLinks = deepLinks,
              .settingsNavigation = settingsNavigation,
              .cloud = cloud,
              .cloudRuns = cloudRuns,
              .cloudNavigation = cloudNavigation,
              .cloudAvailability = cloudAvailability,
              .syncedSessions = syncedSessions,
              .codingSessions = []() -> CodingSessionStore& { return CodingSessionStore::shared(); },
              .workspaces = [this]() -> WorkspaceService& { return workspaces; },
              .webBaseURL = webBaseURL,
          } {
        cloudAvailability.setClient(api);
        // A test's sign-in never becomes the desktop's handler of the app's links.
        oauth.setRegistersUrlHandler(false);
    }

    ~TestServices() {
        cloudRuns.reset();
        // A stopped poll loop ends on the next pass of the event loop.
        QCoreApplication::processEvents();
    }

    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    const AppServices& services() const { return m_services; }
    operator const AppServices&() const { return m_services; }

    OAuthService oauth;
    AnalyticsService analytics;
    AppLock appLock;
    DeepLinkRouter deepLinks;
    SettingsNavigation settingsNavigation;
    CloudService cloud;
    CloudRunWatcher cloudRuns;
    CloudNavigation cloudNavigation;
    CloudAvailability cloudAvailability;
    SyncedSessionService syncedSessions;
    WorkspaceService workspaces;

private:
    AppServices m_services;
};

} // namespace quorlai::test
