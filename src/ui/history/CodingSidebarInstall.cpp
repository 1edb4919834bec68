#include "agent/session/CodingSessionStore.h"
#include "agent/workspace/WorkspaceService.h"
#include "app/AppState.h"
#include "chat/ChatService.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "cloud/SyncedSessionService.h"
#include "start/ThemeManager.h"
#include "ui/agent/AgentStatusBadgeView.h"
#include "ui/history/CodingHistoryView.h"
#include "ui/history/SyncedTranscriptView.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"

namespace quorlai {

void addCodingSidebar(DashboardParts& parts) {
    AppState& state = parts.state();
    ThemeManager& theme = parts.theme();
    parts.setCodingHistory([&state, &theme]() -> QWidget* {
        ChatService& chat = state.services().chat ? *state.services().chat : ChatService::shared();
        return new CodingHistoryView(CodingSessionStore::shared(), WorkspaceService::shared(),
                                     CloudNavigation::shared(), CloudAvailability::shared(), chat, theme);
    });

    WorkspaceParts& workspace = parts.workspace();
    workspace.statusBadge = [](AgentSession& session, QWidget* parent) -> QWidget* {
        return AgentStatusBadgeView::following(session, 12, parent);
    };
    workspace.syncedTranscript = [&theme](const SyncedSessionRef& session, QWidget* parent) -> QWidget* {
        auto* view = new SyncedTranscriptView(session, SyncedSessionService::shared(),
                                              CloudNavigation::shared(), parent);
        QObject::connect(&theme, &ThemeManager::paletteChanged, view, &SyncedTranscriptView::applyPalette);
        return view;
    };
}

} // namespace quorlai
