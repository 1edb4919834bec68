#include "agent/session/CodingSessionStore.h"
#include "app/AppState.h"
#include "agent/workspace/WorkspaceService.h"
#include "chat/ChatService.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "cloud/SyncedSessionService.h"
#include "start/ThemeManager.h"
#include "ui/agent/AgentStatusBadgeView.h"
#include "ui/agent/WorkspaceParts.h"
#include "ui/history/CodingHistoryView.h"
#include "ui/history/SyncedTranscriptView.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/SidebarView.h"

#include <QPointer>

namespace quorlai {

void installCodingSidebar(DashboardView& dashboard, AppState& state, ThemeManager& theme) {
    // Synced sessions come from the service the rest of the app speaks to.
    if (APIClient* api = state.services().api)
        SyncedSessionService::shared().setClient(*api);
    ChatService& chat = state.services().chat ? *state.services().chat : ChatService::shared();
    dashboard.sidebar().setCodingHistoryView(new CodingHistoryView(CodingSessionStore::shared(),
                                                                   WorkspaceService::shared(), CloudNavigation::shared(),
                                                                   CloudAvailability::shared(), chat, theme));

    WorkspaceParts& parts = WorkspaceParts::shared();
    parts.statusBadge = [](AgentSession& session, QWidget* parent) -> QWidget* {
        return AgentStatusBadgeView::following(session, 12, parent);
    };
    QPointer<ThemeManager> themeRef(&theme);
    parts.syncedTranscript = [themeRef](const SyncedSessionRef& session, QWidget* parent) -> QWidget* {
        auto* view = new SyncedTranscriptView(session, SyncedSessionService::shared(),
                                              CloudNavigation::shared(), parent);
        if (themeRef)
            QObject::connect(themeRef.data(), &ThemeManager::paletteChanged, view,
                             &SyncedTranscriptView::applyPalette);
        return view;
    };
}

} // namespace quorlai
