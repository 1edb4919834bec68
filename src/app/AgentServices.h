#pragma once

namespace quorlai {

// Hands the coding agent and the cloud run watcher the application's analytics and notifications;
// called once at launch.
void installAgentServices();

} // namespace quorlai
