#pragma once

#include "agent/session/CodingSessionStore.h"
#include "agent/workspace/WorkspaceService.h"
#include "api/APIClient.h"
#include "api/AccessTokenService.h"
#include "api/AccountService.h"
#include "api/CookieStore.h"
#include "api/DeviceApprovalService.h"
#include "api/FeatureRequestService.h"
#include "api/FeedbackService.h"
#include "api/OAuthService.h"
#include "app/AgentServices.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/AppServices.h"
#include "app/AttachmentImageStore.h"
#include "app/DeepLinkRouter.h"
#include "app/NotificationService.h"
#include "app/SettingsNavigation.h"
#include "chat/MemoryService.h"
#include "chat/PersonalizationService.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"
#include "cloud/SyncedSessionService.h"
#include "platform/PamDeviceOwnerAuthenticator.h"
#include "platform/PasswordPromptStack.h"
#include "start/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace quorlai::test {

// A client of the stand-in service (or of no service) over a cookie store of its own.
struct TestClient {
    explicit TestClient(QString baseURL) : api(std::move(baseURL), cookies) {}
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    CookieStore cookies;
    APIClient api;
};

// The application's services as a test composes them: the store's clients the test made against the
// stand-in service, and the rest made here over the same client, the test's own. The notifications are
// made on first use, as the app makes them (making them connects to the session bus). The coding agent
// keeps its files in a folder of the test's unless given the places to use.
class TestServices {
public:
    TestServices(APIClient& api, AuthService& auth, ChatService& chat, UserService& user,
                 QString webBaseURL = QStringLiteral("https://quorlai.example"),
                 std::optional<AgentServices::Places> agentPlaces = std::nullopt)
        : oauth(auth), account(api), accessTokens(api), deviceApproval(api), featureRequests(api),
          feedback(api), memories(api), personalization(api), analytics(UserDefaults::settings(), QString()),
          appLock(std::make_shared<PamDeviceOwnerAuthenticator>(
                      PamDeviceOwnerAuthenticator::defaultServiceName(), passwordPrompts),
                  false),
          deepLinks([webBaseURL] { return webBaseURL; }), cloud(api), cloudAvailability(api, cloudNavigation),
          cloudRuns(cloud), syncedSessions(api),
          agent(
              api, [this]() -> AnalyticsService& { return analytics; },
              [this]() -> NotificationService& { return notifications(); },
              agentPlaces.value_or(placesIn(agentFolder))),
          attachmentImages(*api.session()),
          m_services{
              .api = api,
              .auth = auth,
              .oauth = oauth,
              .account = account,
              .accessTokens = accessTokens,
              .deviceApproval = deviceApproval,
              .featureRequests = featureRequests,
              .feedback = feedback,
              .chat = chat,
              .user = user,
              .memories = memories,
              .personalization = personalization,
              .analytics = [this]() -> AnalyticsService& { return analytics; },
              .notifications = [this]() -> NotificationService& { return notifications(); },
              .appLock = appLock,
              .deepLinks = deepLinks,
              .settingsNavigation = settingsNavigation,
              .cloud = cloud,
              .cloudRuns = cloudRuns,
              .cloudNavigation = cloudNavigation,
              .cloudAvailability = cloudAvailability,
              .syncedSessions = syncedSessions,
              .codingSessions = [this]() -> CodingSessionStore& { return agent.codingSessions(); },
              .workspaces = [this]() -> WorkspaceService& { return agent.workspaces(); },
              .attachmentImages = attachmentImages,
              .passwordPrompts = passwordPrompts,
              .webBaseURL = webBaseURL,
          } {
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

    // The notification service over the session bus, made at its first use.
    NotificationService& notifications() {
        if (!m_notifications)
            m_notifications = NotificationService::onSessionBus();
        return *m_notifications;
    }
    bool notificationsMade() const { return m_notifications != nullptr; }

    OAuthService oauth;
    AccountService account;
    AccessTokenService accessTokens;
    DeviceApprovalService deviceApproval;
    FeatureRequestService featureRequests;
    FeedbackService feedback;
    MemoryService memories;
    PersonalizationService personalization;
    AnalyticsService analytics;
    PasswordPromptStack passwordPrompts;
    AppLock appLock;
    DeepLinkRouter deepLinks;
    SettingsNavigation settingsNavigation;
    CloudService cloud;
    CloudNavigation cloudNavigation;
    CloudAvailability cloudAvailability;
    CloudRunWatcher cloudRuns;
    SyncedSessionService syncedSessions;
    QTemporaryDir agentFolder;
    AgentServices agent;
    AttachmentImageStore attachmentImages;

private:
    static AgentServices::Places placesIn(const QTemporaryDir& folder) {
        const QDir dir(folder.path());
        return {.sessionArchive = dir.filePath(QStringLiteral("coding-sessions.json")),
                .projectTrust = dir.filePath(QStringLiteral("project-trust.json")),
                .userConfig = dir.filePath(QStringLiteral("home/.quorlai")),
                .data = dir.filePath(QStringLiteral("data"))};
    }

    std::unique_ptr<NotificationService> m_notifications;
    AppServices m_services;
};

} // namespace quorlai::test
