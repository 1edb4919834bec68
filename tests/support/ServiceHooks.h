#pragma once

#include "support/DevServer.h"
#include "support/TestUtil.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorlai::test {

// The stand-in service's test hooks, called outside the client under test (no cookies, no CSRF).
class ServiceHooks {
public:
    explicit ServiceHooks(DevServer& server) : m_server(server) {}

    nlohmann::json call(const QByteArray& method, const QString& path, const nlohmann::json& body = nullptr) {
        QNetworkRequest request(QUrl(m_server.baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = m_network.sendCustomRequest(
            request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
        run(qCoro(reply).waitForFinished());
        const QByteArray data = reply->readAll();
        reply->deleteLater();
        return data.isEmpty() ? nlohmann::json() : nlohmann::json::parse(data.toStdString(), nullptr, false);
    }

    // The requests the service has seen since the last clear, oldest first, optionally of one method and
    // path; the hooks' own requests are never listed.
    nlohmann::json requests(const std::string& method = {}, const std::string& path = {}) {
        nlohmann::json result = nlohmann::json::array();
        for (auto& entry : call("GET", "/__test/requests")) {
            const std::string p = entry.value("path", "");
            if (p.rfind("/__test/", 0) == 0 || (!method.empty() && entry["method"] != method) ||
                (!path.empty() && p != path))
                continue;
            result.push_back(entry);
        }
        return result;
    }
    void clearRequests() { call("POST", "/__test/requests/clear"); }
    void respondNext(const std::string& method, const std::string& path, int status,
                     const std::string& body) {
        call("POST", "/__test/respond-next",
             {{"method", method}, {"path", path}, {"status", status}, {"body", body}});
    }

    // Holds back the next reply to method + path (whose target holds `targetContains`) by `delayMs`;
    // the reply is computed when the request arrives, so a later request can overtake it.
    void delayNext(const std::string& method, const std::string& path, int delayMs,
                   const std::string& targetContains = {}) {
        call("POST", "/__test/delay-next",
             {{"method", method}, {"path", path}, {"delayMs", delayMs}, {"targetContains", targetContains}});
    }

    // A recorded request's header, matched without regard to letter case.
    static std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
        const auto& headers = request["headers"];
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (QString::fromStdString(it.key()).compare(QString::fromStdString(name), Qt::CaseInsensitive) ==
                0)
                return it->is_string() ? it->get<std::string>() : it->dump();
        }
        return std::nullopt;
    }

private:
    DevServer& m_server;
    QNetworkAccessManager m_network;
};

} // namespace quorlai::test
