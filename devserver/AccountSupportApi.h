#pragma once

#include "Http.h"
#include "State.h"

namespace devserver {

// Feedback, feature requests, personal access tokens and device approval. With test hooks also
// POST /__test/device-code {"userCode", "clientName"} (a code another client is showing) and
// POST /__test/account-support/hold {"method", "path"} + /release, which keep the next matching reply,
// computed on arrival, until released, so a test decides which of two replies lands first.
void addAccountSupportRoutes(Router& api, Router& testRoutes, State& state, bool testHooks);

} // namespace devserver
