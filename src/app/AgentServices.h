#pragma once

namespace quorlai {

struct AppServices;

// Hands the coding agent and the cloud run watcher the application's analytics and notifications;
// called once at launch.
void installAgentServices(const AppServices& services);

// Starts reading the saved coding sessions in the background; called once the window has painted (a
// screen that needs them earlier starts the read itself).
void startLoadingCodingSessions(const AppServices& services);

} // namespace quorlai
