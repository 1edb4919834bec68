#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installSessionPane(DashboardView&, AppState&, ThemeManager&) {}

} // namespace quorlai
