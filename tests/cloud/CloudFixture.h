#pragma once

#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "api/UserResponse.h"
#include "cloud/CloudRunNotifier.h"
#include "cloud/CloudService.h"
#include "support/DevServer.h"
#include "support/ServiceHooks.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace quorlai::test {

// Keeps the notices; the app's own notifier is tested with the notification service.
struct RecordingNotifier : CloudRunNotifier {
    void notify(const CloudRunNotice& notice) override { notices.push_back(notice); }
    bool isAppActive() const override { return appActive; }
    void requestPermission() override { ++permissionRequests; }

    std::vector<CloudRunNotice> notices;
    bool appActive = false;
    int permissionRequests = 0;
};

inline constexpr auto kCloudEmail = "cloud@example.com";
// A bound for waits on the stand-in service: generous, since the machine may be busy with other builds.
inline constexpr int kCloudTestWait = 20000;
inline constexpr auto kCloudPassword = "correct horse battery";

struct CloudPasswordEnvironment {
    CloudPasswordEnvironment() { qputenv("QUORLAI_DEMO_PASSWORD", kCloudPassword); }
};

// A fresh stand-in service per test with a signed-in account; cookies in memory only.
class CloudServiceTest : public ::testing::Test, private CloudPasswordEnvironment {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning()) << "the stand-in service did not start";
        {
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = false;
        }
        client = std::make_unique<APIClient>(server.baseUrl(), cookies);
        service = std::make_unique<CloudService>(*client);
        run(client->send<LoginResponse>(client->makeRequest(
            "/api/auth/login", "POST", nlohmann::json{{"email", kCloudEmail}, {"password", kCloudPassword}})));
    }

    CloudRun createRun() {
        return run(service->createRun({"demo/repo", "", "fix it", "m1", 10, std::nullopt,
                                       CloudPermissionMode::fullAuto, false}));
    }

    DevServer server{{"--demo-email", kCloudEmail}};
    ServiceHooks hooks{server};
    CookieStore cookies;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<CloudService> service;
};

} // namespace quorlai::test
