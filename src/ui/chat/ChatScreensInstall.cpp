#include "app/AppState.h"
#include "app/ChatViewModel.h"
#include "app/DeepLinkRouter.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/SharedConversationView.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/DashboardView.h"

#include <QPointer>
#include <QTimer>

namespace quorlai {

namespace {

// Opens the viewer for a pending shared-conversation link and clears the link.
void presentPendingShare(DashboardView& dashboard) {
    DeepLinkRouter& router = DeepLinkRouter::shared();
    const std::optional<QString> token = router.pendingShareToken();
    if (!token)
        return;
    router.setPendingShareToken(std::nullopt);
    ChatViewModel& viewModel = dashboard.chatViewModel();
    auto* viewer = new SharedConversationView(*token, viewModel.chatService(), viewModel.apiBaseURL(), &dashboard);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->open();
}

} // namespace

void installChatScreens(DashboardView& dashboard, AppState& state, ThemeManager& theme) {
    dashboard.setChatView(new ChatView(dashboard.chatViewModel(), state, theme));
    QObject::connect(&DeepLinkRouter::shared(), &DeepLinkRouter::pendingShareTokenChanged, &dashboard,
                     [d = &dashboard] { presentPendingShare(*d); });
    // A link that came before sign-in opens once the dashboard is up.
    QTimer::singleShot(0, &dashboard, [d = &dashboard] { presentPendingShare(*d); });
}

} // namespace quorlai
