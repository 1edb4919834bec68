/*
 * Turns the service's account replies into records, field by field. MeResponse is the widest: it
 * nests the user, the subscription and the credits, which in turn may carry a team's pool. Fields
 * held as optionals keep "not given" apart from false, zero or empty text.
 */
#include "api/UserResponse.h"

#include "api/LenientDecoding.h"
#include "base/Text.h"

namespace quorlai {

UserResponse UserResponse::fromJson(const nlohmann::json& json) {
    UserResponse user;
    user.id = decode::accountId(json, "id");
    user.email = decode::requiredText(json, "email");
    user.name = decode::optionalText(json, "name");
    user.firstName = decode::optionalText(json, "firstName");
    user.lastName = decode::optionalText(json, "lastName");
    user.verified = decode::optionalBool(json, "verified");
    return user;
}

TeamCredits TeamCredits::fromJson(const nlohmann::json& json) {
    TeamCredits team;
    team.id = decode::lenientInteger(json, "id");
    team.name = decode::textOrAbsent(json, "name");
    team.monthlyCreditCap = decode::lenientNumber(json, "monthlyCreditCap");
    team.usedThisPeriod = decode::lenientNumber(json, "usedThisPeriod");
    return team;
}

// Written by hand because a defaulted comparison would compare names by code unit: "é" as one code
// point and as "e" plus a combining accent must count as equal.
bool operator==(const TeamCredits& a, const TeamCredits& b) {
    // Presence is compared first, so neither name is dereferenced unless both exist; two absent
    // names are equal.
    const bool sameName =
        a.name.has_value() == b.name.has_value() && (!a.name || text::canonicallyEqual(*a.name, *b.name));
    // Absent amounts equal each other, but a NaN amount makes a record differ even from its own
    // copy.
    return a.id == b.id && sameName && a.monthlyCreditCap == b.monthlyCreditCap &&
           a.usedThisPeriod == b.usedThisPeriod;
}

CreditsResponse CreditsResponse::fromJson(const nlohmann::json& json) {
    CreditsResponse credits;
    // The total is taken only as a JSON number, unlike the used amount.
    credits.totalCredits = decode::numberOnly(json, "totalCredits");
    credits.usedCredits = decode::lenientNumber(json, "usedCredits");
    credits.team = decode::recordOrAbsent<TeamCredits>(json, "team");
    return credits;
}

SubscriptionResponse SubscriptionResponse::fromJson(const nlohmann::json& json) {
    SubscriptionResponse subscription;
    // The pointer is null when there is no field to read, so it is tested before use; active then
    // stays empty rather than false.
    const nlohmann::json* active = decode::field(json, "active");
    subscription.active = active ? decode::asBool(*active) : std::nullopt;
    subscription.status = decode::textOrAbsent(json, "status");
    subscription.plan = decode::textOrAbsent(json, "plan");
    subscription.currentPeriodEnd = decode::textOrAbsent(json, "currentPeriodEnd");
    subscription.teamId = decode::lenientInteger(json, "teamId");
    return subscription;
}

LoginResponse LoginResponse::fromJson(const nlohmann::json& json) {
    LoginResponse response;
    response.message = decode::optionalText(json, "message");
    response.user = decode::optionalRecord<UserResponse>(json, "user");
    return response;
}

// AccountSession uses the subscription and credits only together with a user, so a reply lacking
// one changes neither.
MeResponse MeResponse::fromJson(const nlohmann::json& json) {
    MeResponse response;
    response.user = decode::optionalRecord<UserResponse>(json, "user");
    response.subscription = decode::recordOrAbsent<SubscriptionResponse>(json, "subscription");
    response.credits = decode::optionalRecord<CreditsResponse>(json, "credits");
    return response;
}

} // namespace quorlai
