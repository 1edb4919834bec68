#pragma once

#include "api/APIClient.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <nlohmann/json.hpp>

namespace quorlai {

// The team an invite joined, as the service names it.
struct TeamSummary {
    QString id;
    QString name;

    // "id" and "name" read leniently (text or a number's decimal text); a missing one gives the empty
    // id or the name "your team". Throws DecodingError only when `json` is not an object.
    static TeamSummary fromJson(const nlohmann::json& json);

    friend bool operator==(const TeamSummary&, const TeamSummary&) = default;
};

// Joining a team from an invite link. Keeps no state.
class TeamService {
public:
    explicit TeamService(APIClient& api) : m_api(api) {}

    // POST /api/teams/invites/accept with the token exactly as the link gave it; the joined team.
    // Throws APIError.
    QCoro::Task<TeamSummary> accept(QString token);

    // The sentence to show for a failed accept.
    static QString errorMessage(const std::exception& error);

private:
    APIClient& m_api;
};

} // namespace quorlai
