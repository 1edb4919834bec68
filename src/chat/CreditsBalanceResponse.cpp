/*
 * Builds the credit balance from a JSON reply, reading the three amounts and the team record
 * separately, so one absent value leaves the others in place.
 */
#include "chat/CreditsBalanceResponse.h"

#include "api/LenientDecoding.h"

namespace quorlai {

CreditsBalanceResponse CreditsBalanceResponse::fromJson(const nlohmann::json& json) {
    CreditsBalanceResponse credits;
    credits.balance = decode::numberOnly(json, "balance");
    credits.totalCredits = decode::numberOnly(json, "totalCredits");
    credits.usedCredits = decode::numberOnly(json, "usedCredits");
    credits.team = decode::recordOrAbsent<TeamCredits>(json, "team");
    return credits;
}

} // namespace quorlai
