#pragma once

#include "app/AnalyticsEvent.h"

#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

class APIClient;
class AuthService;
class ChatService;
class UserService;

// What the store reaches outside itself. The shared store uses the shared services; tests point them at
// the stand-in service and watch the hooks.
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

    static AppStateServices standard();

    void report(const AnalyticsEvent& event) const {
        if (track)
            track(event);
    }
};

} // namespace quorlai
