#include "app/AppState.h"
#include "app/ChatViewModel.h"
#include "ui/chat/ChatView.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/DashboardView.h"

namespace quorlai {

void installChatScreens(DashboardView& dashboard, AppState& state, ThemeManager& theme) {
    dashboard.setChatView(new ChatView(dashboard.chatViewModel(), state, theme));
}

} // namespace quorlai
