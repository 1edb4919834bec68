#pragma once

#include "Http.h"
#include "State.h"

namespace devserver {

// Cloud runs on GitHub repositories: runs, their numbered events (as a page or a stream), approvals,
// follow-ups, stop, pull request, diff, GitHub installations and repositories. Every created run plays
// a fixed script through every status and event kind. Generic faults (401, 404, slow replies) come from
// the test hooks; the stream's own faults (cut, silent) from the cloud test routes.
void addCloudRoutes(Router& api, Router& testRoutes, State& state, bool testHooks);

} // namespace devserver
