#pragma once

#include "app/AnalyticsEvent.h"
#include "start/SecretServiceRead.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

class APIClient;
class AuthService;
class ChatService;
class UserService;
struct AppServices;

// What the store reaches outside itself: the application's services in the app, the stand-in service and
// hooks a test watches in tests.
struct AppStateServices {
    APIClient* api = nullptr;
    AuthService* auth = nullptr;
    ChatService* chat = nullptr;
    UserService* user = nullptr;

    // Product analytics: who is signed in (none: nobody), sign-out, and one event with its properties.
    std::function<void(const std::optional<QString>& userId)> identify;
    std::function<void()> signedOut;
    std::function<void(const AnalyticsEvent& event)> track;
    // Cloud runs availability: probe again after sign-in, forget at sign-out.
    std::function<void()> refreshCloudAvailability;
    std::function<void()> resetCloudAvailability;
    // Watched cloud runs: forgotten, and no longer polled, at sign-out.
    std::function<void()> resetCloudRuns;
    // Local coding sessions: stopped at sign-out (their archive stays), and told which account signed
    // in, so that another account's archive is set aside.
    std::function<void()> resetCodingSessions;
    std::function<void(const QString& userId)> accountSignedIn;
    // The kept session's read, when the program started it (else the store reads the item itself).
    QFuture<SecretServiceItem> keptSession;

    // The store's part of the application's services.
    static AppStateServices of(const AppServices& services);

    void report(const AnalyticsEvent& event) const {
        if (track)
            track(event);
    }
};

} // namespace quorlai
