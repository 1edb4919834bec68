#pragma once

#include "Accounts.h"
#include "Http.h"
#include "State.h"

namespace devserver {

// The plan record of /api/auth/me, or null without a plan.
Json subscriptionJson(const User& user);
// The team pool of the credit replies, or null outside a team.
Json teamJson(const User& user);

// POST /__test/account: sets an account's plan, team pool, credits, name or verification, found by
// e-mail; only the keys present in the body change ("subscription" or "team" null removes them).
void addAccountTestRoutes(Router& testRoutes, State& state);

} // namespace devserver
