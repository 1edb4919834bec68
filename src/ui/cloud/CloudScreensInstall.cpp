#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installCloudScreens(DashboardView&, AppState&, ThemeManager&) {}

} // namespace quorlai
