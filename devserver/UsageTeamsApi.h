#pragma once

#include "Http.h"
#include "State.h"

namespace devserver {

// The account's token usage (GET /api/user/usage), the models' credit rates (GET /api/models/pricing)
// and joining a team by invite (POST /api/teams/invites/accept). Outside tests every account starts
// with three weeks of made-up usage so the demo has a chart; under tests usage starts empty.
// Test hooks: POST /__test/usage {email, rows: [{date, model, tokens}]} replaces an account's usage;
// POST /__test/teams/invite {token, id?, name?, monthlyCreditCap?} offers an invite.
void addUsageAndTeamRoutes(Router& api, Router& testRoutes, State& state, bool testHooks);

} // namespace devserver
