#pragma once

#include "api/APIClient.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

// A personal access token as the service lists it; its secret is never part of it. Every member is
// read leniently (a number id becomes its text), so only an element that is not an object fails.
struct AccessToken {
    QString id;
    QString name;
    QString prefix;
    std::optional<QString> lastUsedAt;
    std::optional<QString> expiresAt;
    std::optional<QString> createdAt;

    static AccessToken fromJson(const nlohmann::json& json);
    friend bool operator==(const AccessToken&, const AccessToken&) = default;
};

// The lifetime chosen for a new token.
enum class AccessTokenExpiry { days30, days90, year, never };

QString rawValue(AccessTokenExpiry expiry);
QString accessTokenExpiryLabel(AccessTokenExpiry expiry);
// What "expiresInDays" carries: a number of days, or none for a token that never expires.
std::optional<int> expiresInDays(AccessTokenExpiry expiry);
const QList<AccessTokenExpiry>& allAccessTokenExpiries();

// Lists, creates and revokes the user's access tokens. Keeps no state; main thread.
class AccessTokenService {
public:
    // The reply to a creation: the token as listed, and its secret, which is shown once and kept nowhere.
    struct Payload {
        AccessToken view;
        QString plaintext;

        static Payload fromJson(const nlohmann::json& json);
    };

    explicit AccessTokenService(APIClient& api) : m_api(api) {}

    QCoro::Task<std::vector<AccessToken>> list();
    // The name goes out as given; trimming and length checks are the caller's.
    QCoro::Task<Payload> create(QString name, AccessTokenExpiry expiry);
    QCoro::Task<> revoke(QString id);

    // The path of one token: the id, whatever it holds, stays one escaped segment.
    static QString tokenPath(const QString& id);

private:
    APIClient& m_api;
};

// What an account screen shows for a failed request: the service's own message of a server error when
// it has one, else the screen's sentence.
QString serverMessageOrFallback(const std::exception& error, const QString& fallback);
QString serverMessageOrFallback(const std::exception_ptr& error, const QString& fallback);

} // namespace quorlai
