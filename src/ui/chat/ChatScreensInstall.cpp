#include "ui/shell/DashboardScreens.h"

namespace quorlai {

void installChatScreens(DashboardView&, AppState&, ThemeManager&) {}

} // namespace quorlai
