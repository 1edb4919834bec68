#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installDashboardScreens(DashboardView& dashboard, AppState& state, ThemeManager& theme) {
    // The pieces the code area is built from go in before the code area itself.
    installSessionPane(dashboard, state, theme);
    installCodingSidebar(dashboard, state, theme);
    installCloudScreens(dashboard, state, theme);
    installCodeArea(dashboard, state, theme);
    installChatScreens(dashboard, state, theme);
    installSettingsWindow(dashboard, state, theme);
    installUsageAndCodeSettings(dashboard, state, theme);
    installAccountScreens(dashboard, state, theme);
    installAuthScreens(dashboard, state, theme);
}

} // namespace quorlai
