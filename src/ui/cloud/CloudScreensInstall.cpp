#include "ui/agent/WorkspaceParts.h"
#include "ui/cloud/CloudScreenContext.h"
#include "ui/cloud/CloudWorkspaceView.h"
#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installCloudScreens(DashboardView&, AppState&, ThemeManager&) {
    WorkspaceParts::shared().cloudWorkspace = [](AppState& state, QWidget* parent) -> QWidget* {
        return new CloudWorkspaceView(state, CloudScreenContext::standard(), parent);
    };
}

} // namespace quorlai
