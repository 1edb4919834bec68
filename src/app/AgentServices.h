#pragma once

namespace quorlai {

// Hands the coding agent the application's analytics and notifications; called once at launch.
void installAgentServices();

} // namespace quorlai
