#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installCodeArea(DashboardView&, AppState&, ThemeManager&) {}

} // namespace quorlai
