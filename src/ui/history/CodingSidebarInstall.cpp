/*
 * Hands the dashboard the functions that build its coding widgets: the sidebar, the status badge
 * and the synced transcript. Nothing is constructed here; each function creates a new widget from
 * the shared services when it is called.
 */
#include "agent/session/CodingSessionStore.h"
#include "agent/workspace/WorkspaceService.h"
#include "app/AppServices.h"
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
    const AppServices& services = parts.services();
    // The functions capture the state, theme and services by reference, so these must outlive the
    // parts that hold them. This view is created without a parent, which leaves its placement and
    // ownership to the caller.
    parts.setCodingHistory([&state, &theme, &services]() -> QWidget* {
        auto* view =
            new CodingHistoryView(services.codingSessions(), services.workspaces(), services.cloudNavigation,
                                  services.cloudAvailability, services.chat, theme);
        view->setEventSink(state.services().track);
        return view;
    });

    WorkspaceParts& workspace = parts.workspace();
    workspace.statusBadge = [](AgentSession& session, QWidget* parent) -> QWidget* {
        return AgentStatusBadgeView::following(session, 12, parent);
    };
    workspace.syncedTranscript = [&theme, &services](const SyncedSessionRef& session,
                                                     QWidget* parent) -> QWidget* {
        auto* view =
            new SyncedTranscriptView(session, services.syncedSessions, services.cloudNavigation, parent);
        // The transcript view does not subscribe to theme changes itself, so it is connected here.
        // With the view as receiver, the connection ends when the view is destroyed.
        QObject::connect(&theme, &ThemeManager::paletteChanged, view, &SyncedTranscriptView::applyPalette);
        return view;
    };
}

} // namespace quorlai
