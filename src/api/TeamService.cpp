/*
 * Joins a team through an invite and words the failures. accept() posts the token, the reply's
 * inner object is decoded by Payload and then TeamSummary, and the team is returned;
 * errorMessage() separately picks a sentence by the exception's dynamic type.
 */
#include "api/TeamService.h"

#include "api/APIError.h"
#include "api/LenientDecoding.h"

namespace quorlai {
namespace {

// The team sits one level down, under "team" in the envelope's data, hence reply.data.team in
// accept().
struct Payload {
    TeamSummary team;
    static Payload fromJson(const nlohmann::json& json) {
        return Payload{decode::requiredRecord<TeamSummary>(json, "team")};
    }
};

} // namespace

TeamSummary TeamSummary::fromJson(const nlohmann::json& json) {
    decode::requireObject(json);
    return TeamSummary{decode::decodeLenientString(json, "id").value_or(QString()),
                       decode::decodeLenientString(json, "name").value_or(QStringLiteral("your team"))};
}

QCoro::Task<TeamSummary> TeamService::accept(QString token) {
    APIRequest request =
        m_api.makeRequest(QStringLiteral("/api/teams/invites/accept"), "POST", nlohmann::json{{"token", token.toStdString()}});
    const auto reply = co_await m_api.send<CloudDataEnvelope<Payload>>(std::move(request));
    co_return reply.data.team;
}

QString TeamService::errorMessage(const std::exception& error) {
    if (const auto* api = dynamic_cast<const APIError*>(&error)) {
        if (api->kind() == APIError::Kind::serverError) {
            if (api->status() == 404)
                return QStringLiteral("This invite link is invalid or has expired.");
            // The text is lowercased first, so a 409 saying "Already a member" matches; a 409
            // without that word falls through to the service's own message.
            if (api->status() == 409 && api->serverMessage().toLower().contains(QLatin1String("already")))
                return QStringLiteral("You're already in a team. Leave it before joining another.");
            return api->serverMessage();
        }
        return api->errorDescription();
    }
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

} // namespace quorlai
