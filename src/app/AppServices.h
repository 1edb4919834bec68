#pragma once

#include <QString>
#include <functional>

namespace quorlai {

class APIClient;
class AccessTokenService;
class AccountService;
class AnalyticsService;
class AppLock;
class AttachmentImageStore;
class AuthService;
class ChatService;
class CloudAvailability;
class CloudNavigation;
class CloudRunWatcher;
class CloudService;
class CodingSessionStore;
class DeepLinkRouter;
class DeviceApprovalService;
class FeatureRequestService;
class FeedbackService;
class MemoryService;
class NotificationService;
class OAuthService;
class PasswordPromptStack;
class PersonalizationService;
class SettingsNavigation;
class SyncedSessionService;
class UserService;
class WorkspaceService;

// A service made at its first use, not at start-up: the notification service connects to the session bus
// as it is made, the analytics service opens its client, the coding sessions read their archive.
template <typename T> using OnFirstUse = std::function<T&()>;

// The application's services, built once where the app is composed (the app's module) and handed down:
// to the store, the window, the dashboard and, through its parts, every area. A screen takes what it needs
// from here by reference; a test builds one over the stand-in service.
struct AppServices {
    APIClient& api;
    AuthService& auth;
    OAuthService& oauth;
    // The account's own endpoints: its profile and deletion, access tokens, device approvals, feedback.
    AccountService& account;
    AccessTokenService& accessTokens;
    DeviceApprovalService& deviceApproval;
    FeatureRequestService& featureRequests;
    FeedbackService& feedback;
    ChatService& chat;
    UserService& user;
    MemoryService& memories;
    PersonalizationService& personalization;
    OnFirstUse<AnalyticsService> analytics;
    OnFirstUse<NotificationService> notifications;
    AppLock& appLock;
    DeepLinkRouter& deepLinks;
    SettingsNavigation& settingsNavigation;
    CloudService& cloud;
    CloudRunWatcher& cloudRuns;
    CloudNavigation& cloudNavigation;
    CloudAvailability& cloudAvailability;
    SyncedSessionService& syncedSessions;
    OnFirstUse<CodingSessionStore> codingSessions;
    OnFirstUse<WorkspaceService> workspaces;
    // The pictures of sent attachments, fetched and decoded once for every view that shows them.
    AttachmentImageStore& attachmentImages;
    // Where the device owner's password is asked: the window's dialog, or the lock screen while it shows.
    PasswordPromptStack& passwordPrompts;
    // Where the service's web pages are (sign-up, billing, shared links).
    QString webBaseURL;
};

} // namespace quorlai
