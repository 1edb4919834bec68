/*
 * Registers a factory that builds the cloud workspace from the application's services; it captures
 * them by reference, so they must outlive every call of the factory.
 */
#include "app/AppServices.h"
#include "app/AppState.h"
#include "ui/cloud/CloudScreenContext.h"
#include "ui/cloud/CloudWorkspaceView.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"

namespace quorlai {

void addCloudArea(DashboardParts& parts) {
    const AppServices& services = parts.services();
    parts.workspace().cloudWorkspace = [&services](AppState& appState, QWidget* parent) -> QWidget* {
        return new CloudWorkspaceView(
            appState, CloudScreenContext{services.cloud, services.cloudRuns, services.cloudNavigation, {}},
            parent);
    };
}

} // namespace quorlai
