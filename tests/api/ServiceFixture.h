#pragma once

#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "platform/SecretStore.h"
#include "support/DevServer.h"
#include "support/TestUtil.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>
#include <memory>

namespace quorlai::test {

// A fresh stand-in service per test, an empty cookie store, no stored session item, persistence on.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning()) << "the stand-in service did not start";
        CookieStore::shared().deleteAll();
        {
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = true;
        }
        run(SessionCookies::flush());
        run(SecretStore::shared().remove(SessionCookies::keychainService, SessionCookies::keychainAccount));
        client = std::make_unique<APIClient>(server.baseUrl());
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
            co_return data.isEmpty() ? nlohmann::json() : nlohmann::json::parse(data.toStdString(), nullptr, false);
        }());
    }

    // The requests the service has seen since the last clear, oldest first.
    nlohmann::json requests() {
        nlohmann::json list = hook("GET", "/__test/requests");
        if (list.is_object() && list.contains("requests"))
            list = list["requests"];
        nlohmann::json result = nlohmann::json::array();
        for (auto& entry : list) {
            const std::string path = entry.value("path", "");
            if (path.rfind("/__test/", 0) != 0)
                result.push_back(entry);
        }
        return result;
    }
    void clearRequests() { hook("POST", "/__test/requests/clear"); }

    static std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
        const auto& headers = request["headers"];
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (QString::fromStdString(it.key()).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
                return it->is_string() ? it->get<std::string>() : it->dump();
        }
        return std::nullopt;
    }

    QString storedItem() {
        run(SessionCookies::flush());
        auto result =
            run(SecretStore::shared().read(SessionCookies::keychainService, SessionCookies::keychainAccount));
        return result.data ? QString::fromUtf8(*result.data) : QString();
    }

    DevServer server;
    std::unique_ptr<APIClient> client;

private:
    QNetworkAccessManager m_hooks;
};

} // namespace quorlai::test
