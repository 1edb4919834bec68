#pragma once

#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "api/UserResponse.h"
#include "chat/ChatSendRequest.h"
#include "chat/ChatStream.h"
#include "support/DevServer.h"
#include "support/ServiceHooks.h"
#include "support/TestUtil.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>
#include <memory>

namespace quorlai::test {

inline constexpr auto kDemoEmail = "chat@example.com";
inline constexpr auto kDemoPassword = "correct horse battery";

// The demo password reaches the stand-in service through its environment, before the server member starts.
struct DemoPasswordEnvironment {
    // The fixture inherits from this type because base classes are constructed before members; as
    // a member declared after the server it would set the variable too late.
    DemoPasswordEnvironment() { qputenv("QUORLAI_DEMO_PASSWORD", kDemoPassword); }
};

// What one streamed reply reported, in order.
struct StreamOutcome {
    std::vector<std::string> log;
    QString text;
    nlohmann::json result;
    // Stays empty unless the error callback ran, just as the result stays null without a done
    // event.
    std::optional<StreamError> error;
};

// A fresh stand-in service per test with a signed-in demo account; cookies in memory only.
class ChatServiceTest : public ::testing::Test, private DemoPasswordEnvironment {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning()) << "the stand-in service did not start";
        {
            // The flag is shared by the process, so it is changed under its lock. The inner scope
            // releases the lock before the sign-in request runs.
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = false;
        }
        client = std::make_unique<APIClient>(server.baseUrl(), cookies);
        signIn();
    }

    void signIn() {
        run(client->send<LoginResponse>(client->makeRequest(
            "/api/auth/login", "POST", nlohmann::json{{"email", kDemoEmail}, {"password", kDemoPassword}})));
    }

    // Without a body argument a JSON null is passed on.
    nlohmann::json hook(const QByteArray& method, const QString& path, const nlohmann::json& body = nullptr) {
        return hooks.call(method, path, body);
    }
    nlohmann::json requests(const std::string& method = {}, const std::string& path = {}) {
        return hooks.requests(method, path);
    }
    void clearRequests() { hooks.clearRequests(); }
    void respondNext(const std::string& method, const std::string& path, int status, const std::string& body) {
        hooks.respondNext(method, path, status, body);
    }

    // Runs one streamed reply to its end.
    StreamOutcome stream(APIRequest request) {
        // The callbacks below write into this object by reference, so it is declared before the
        // stream and outlives it.
        StreamOutcome outcome;
        request = run(ChatSendRequest::finish(*client, std::move(request)));
        StreamCallbacks callbacks{[&] { outcome.log.push_back("first"); },
                                  [&](const QString& text) {
                                      // One entry stands for one hand-over of text, which may hold
                                      // several tokens of the stream.
                                      outcome.log.push_back("token");
                                      outcome.text += text;
                                  },
                                  [&](const nlohmann::json& result) {
                                      outcome.log.push_back("done");
                                      outcome.result = result;
                                  },
                                  [&](const StreamError& error) {
                                      outcome.log.push_back("error");
                                      outcome.error = error;
                                  }};
        ChatStream chat(callbacks);
        // The lambda is a temporary whose captures the coroutine uses after suspending. That works
        // because run drives the task to completion before the full expression ends and the lambda
        // is destroyed.
        run([&]() -> QCoro::Task<> {
            chat.start(request, *client);
            co_await qCoro(&chat, &ChatStream::finished);
        }());
        return outcome;
    }

    // Member order matters: the hooks are built from the server, and the client, declared last, is
    // destroyed before the cookies it was made with.
    DevServer server{{"--demo-email", kDemoEmail}};
    ServiceHooks hooks{server};
    CookieStore cookies;
    std::unique_ptr<APIClient> client;
};

} // namespace quorlai::test
