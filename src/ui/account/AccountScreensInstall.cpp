#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installAccountScreens(DashboardView&, AppState&, ThemeManager&) {}

} // namespace quorlai
