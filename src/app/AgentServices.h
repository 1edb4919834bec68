#pragma once

namespace quorlai {

// Hands the coding agent and the cloud run watcher the application's analytics and notifications;
// called once at launch.
void installAgentServices();

// Starts reading the saved coding sessions in the background; called once the window has painted (a
// screen that needs them earlier starts the read itself).
void startLoadingCodingSessions();

} // namespace quorlai
