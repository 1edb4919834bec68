#pragma once

#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "platform/SecretStore.h"
#include "support/DevServer.h"
#include "support/ServiceHooks.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>
#include <memory>

namespace quorlai::test {

// A fresh stand-in service per test, an empty cookie store, no stored session item, persistence on.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning()) << "the stand-in service did not start";
        {
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = true;
        }
        // A save left over from an earlier test has to finish before the remove, or it could put
        // the item back afterwards.
        run(SessionCookies::flush());
        run(SecretStore::shared().remove(SessionCookies::keychainService, SessionCookies::keychainAccount));
        client = std::make_unique<APIClient>(server.baseUrl(), cookies);
    }

    nlohmann::json hook(const QByteArray& method, const QString& path, const nlohmann::json& body = nullptr) {
        return hooks.call(method, path, body);
    }
    nlohmann::json requests() { return hooks.requests(); }
    void clearRequests() { hooks.clearRequests(); }
    static std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
        return ServiceHooks::header(request, name);
    }

    QString storedItem() {
        // A save may still be under way, so it is flushed before the read. A missing item comes
        // back as an empty string.
        run(SessionCookies::flush());
        auto result =
            run(SecretStore::shared().read(SessionCookies::keychainService, SessionCookies::keychainAccount));
        return result.data ? QString::fromUtf8(*result.data) : QString();
    }

    DevServer server;
    ServiceHooks hooks{server};
    CookieStore cookies;
    std::unique_ptr<APIClient> client;
};

} // namespace quorlai::test
