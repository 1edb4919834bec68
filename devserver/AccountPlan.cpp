/*
 * Builds the JSON for an account's subscription and team, and registers a test route that
 * overwrites both along with credits, name and verified flag. The route parses the request body
 * into optional fields and stores them on the user, and the two JSON functions write them back out
 * under the same keys. The route's handler takes the state's mutex itself, while the JSON
 * functions take no lock.
 */
#include "AccountPlan.h"

#include "Text.h"

namespace devserver {
namespace {

// A missing key and an explicit null both give nullopt. A value of the wrong type throws from get,
// which the test route answers with 400.
template <typename T> std::optional<T> optionalField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<T>();
}

Plan planFrom(const Json& body) {
    Plan plan;
    plan.active = optionalField<bool>(body, "active");
    plan.status = optionalField<std::string>(body, "status");
    plan.plan = optionalField<std::string>(body, "plan");
    plan.currentPeriodEnd = optionalField<std::string>(body, "currentPeriodEnd");
    plan.teamId = optionalField<std::int64_t>(body, "teamId");
    return plan;
}

// Missing keys take defaults, so {} gives id 1, "Team", no cap and 0 used. Only the cap may be
// null, as value() throws on a null it cannot convert.
TeamPool teamFrom(const Json& body) {
    TeamPool team;
    team.id = body.value("id", std::int64_t(1));
    team.name = body.value("name", std::string("Team"));
    team.monthlyCreditCap = optionalField<double>(body, "monthlyCreditCap");
    team.usedThisPeriod = body.value("usedThisPeriod", 0.0);
    return team;
}

// Writes null for an empty optional, so the key is present either way.
template <typename T> void put(Json& object, const char* key, const std::optional<T>& value) {
    if (value)
        object[key] = *value;
    else
        object[key] = nullptr;
}

} // namespace

Json subscriptionJson(const User& user) {
    if (!user.subscription)
        return nullptr;
    const Plan& plan = *user.subscription;
    Json json = Json::object();
    put(json, "active", plan.active);
    put(json, "status", plan.status);
    put(json, "plan", plan.plan);
    put(json, "currentPeriodEnd", plan.currentPeriodEnd);
    put(json, "teamId", plan.teamId);
    return json;
}

Json teamJson(const User& user) {
    if (!user.team)
        return nullptr;
    Json json{{"id", user.team->id}, {"name", user.team->name}, {"usedThisPeriod", user.team->usedThisPeriod}};
    put(json, "monthlyCreditCap", user.team->monthlyCreditCap);
    return json;
}

void addAccountTestRoutes(Router& testRoutes, State& state) {
    testRoutes.add("POST", "/__test/account", [&state](const Call& call) {
        // Held to the end of the handler, covering the lookup and each write through the user
        // pointer.
        std::lock_guard lock(state.mutex);
        User* user = state.accounts.findByEmail(trimmed(call.text("email")));
        if (!user)
            return Reply::error(404, "NOT_FOUND", "No such account");
        const Json& body = call.body;
        try {
            // An absent key keeps the current plan, an object replaces it whole, and null or
            // another non-object removes it.
            if (body.contains("subscription"))
                user->subscription = body["subscription"].is_object()
                                         ? std::optional<Plan>(planFrom(body["subscription"]))
                                         : std::nullopt;
            if (body.contains("team"))
                user->team = body["team"].is_object() ? std::optional<TeamPool>(teamFrom(body["team"]))
                                                      : std::nullopt;
            // Each default is the current value, so an omitted field stays unchanged.
            user->totalCredits = body.value("totalCredits", user->totalCredits);
            user->usedCredits = body.value("usedCredits", user->usedCredits);
            user->verified = body.value("verified", user->verified);
            user->name = body.value("name", user->name);
        } catch (const Json::exception&) {
            return Reply::error(400, "BAD_REQUEST", "Unreadable account fields");
        }
        return Reply::json(200, Json{{"success", true}});
    });
}

} // namespace devserver
