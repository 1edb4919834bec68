#pragma once

#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "api/UserResponse.h"
#include "chat/ChatSendRequest.h"
#include "chat/ChatStream.h"
#include "support/DevServer.h"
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
    DemoPasswordEnvironment() { qputenv("QUORLAI_DEMO_PASSWORD", kDemoPassword); }
};

// What one streamed reply reported, in order.
struct StreamOutcome {
    std::vector<std::string> log;
    QString text;
    nlohmann::json result;
    std::optional<StreamError> error;
};

// A fresh stand-in service per test with a signed-in demo account; cookies in memory only.
class ChatServiceTest : public ::testing::Test, private DemoPasswordEnvironment {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning()) << "the stand-in service did not start";
        CookieStore::shared().deleteAll();
        {
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = false;
        }
        client = std::make_unique<APIClient>(server.baseUrl());
        signIn();
    }

    void signIn() {
        run(client->send<LoginResponse>(client->makeRequest(
            "/api/auth/login", "POST", nlohmann::json{{"email", kDemoEmail}, {"password", kDemoPassword}})));
    }

    // Calls one of the stand-in service's test hooks, outside the client (no cookies, no CSRF).
    nlohmann::json hook(const QByteArray& method, const QString& path, const nlohmann::json& body = nullptr) {
        return run([&]() -> QCoro::Task<nlohmann::json> {
            QNetworkRequest request(QUrl(server.baseUrl() + path));
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            QNetworkReply* reply = m_hooks.sendCustomRequest(
                request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
            co_await qCoro(reply).waitForFinished();
            const QByteArray data = reply->readAll();
            reply->deleteLater();
            co_return data.isEmpty() ? nlohmann::json()
                                     : nlohmann::json::parse(data.toStdString(), nullptr, false);
        }());
    }

    // The requests the service has seen since the last clear, oldest first, test hooks left out.
    nlohmann::json requests(const std::string& method = {}, const std::string& path = {}) {
        nlohmann::json result = nlohmann::json::array();
        for (auto& entry : hook("GET", "/__test/requests")) {
            const std::string p = entry.value("path", "");
            if (p.rfind("/__test/", 0) == 0 || (!method.empty() && entry["method"] != method) ||
                (!path.empty() && p != path))
                continue;
            result.push_back(entry);
        }
        return result;
    }
    void clearRequests() { hook("POST", "/__test/requests/clear"); }
    void respondNext(const std::string& method, const std::string& path, int status,
                     const std::string& body) {
        hook("POST", "/__test/respond-next",
             {{"method", method}, {"path", path}, {"status", status}, {"body", body}});
    }

    // Runs one streamed reply to its end.
    StreamOutcome stream(APIRequest request) {
        StreamOutcome outcome;
        request = run(ChatSendRequest::finish(*client, std::move(request)));
        StreamCallbacks callbacks{[&] { outcome.log.push_back("first"); },
                                  [&](const QString& text) {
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
        run([&]() -> QCoro::Task<> {
            chat.start(request);
            co_await qCoro(&chat, &ChatStream::finished);
        }());
        return outcome;
    }

    DevServer server{{"--demo-email", kDemoEmail}};
    std::unique_ptr<APIClient> client;

private:
    QNetworkAccessManager m_hooks;
};

} // namespace quorlai::test
