#include "app/AppState.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudService.h"
#include "ui/agent/WorkspaceParts.h"
#include "ui/cloud/CloudScreenContext.h"
#include "ui/cloud/CloudWorkspaceView.h"
#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installCloudScreens(DashboardView&, AppState& state, ThemeManager&) {
    // The probe and the screens speak to the service the rest of the app uses. The dashboard is not on
    // screen yet, so the sidebar's first probe already goes there.
    if (APIClient* api = state.services().api) {
        CloudAvailability::shared().setClient(*api);
        CloudService::shared().setClient(*api);
    }
    WorkspaceParts::shared().cloudWorkspace = [](AppState& appState, QWidget* parent) -> QWidget* {
        return new CloudWorkspaceView(appState, CloudScreenContext::standard(), parent);
    };
}

} // namespace quorlai
