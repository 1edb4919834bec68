#include "app/AppState.h"
#include "ui/cloud/CloudScreenContext.h"
#include "ui/cloud/CloudWorkspaceView.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"

namespace quorlai {

void addCloudArea(DashboardParts& parts) {
    parts.workspace().cloudWorkspace = [](AppState& appState, QWidget* parent) -> QWidget* {
        return new CloudWorkspaceView(appState, CloudScreenContext::standard(), parent);
    };
}

} // namespace quorlai
