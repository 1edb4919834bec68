#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installUsageAndCodeSettings(DashboardView&, AppState&, ThemeManager&) {}

} // namespace quorlai
