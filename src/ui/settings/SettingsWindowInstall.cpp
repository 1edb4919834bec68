#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installSettingsWindow(DashboardView&, AppState&, ThemeManager&) {}

} // namespace quorlai
