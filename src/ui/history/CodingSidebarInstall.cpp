#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installCodingSidebar(DashboardView&, AppState&, ThemeManager&) {}

} // namespace quorlai
