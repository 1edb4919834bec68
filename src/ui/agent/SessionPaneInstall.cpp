/*
 * Puts a factory into the dashboard's workspace parts that builds an AgentSessionPane for a
 * session, wired to the cloud services.
 */
#include "agent/session/AgentSession.h"
#include "agent/session/SessionState.h"
#include "app/AppServices.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"

#include <QDir>

namespace quorlai {

void addSessionPane(DashboardParts& parts) {
    const AppServices& services = parts.services();
    // The factory keeps a reference to the services, so they must outlive it.
    parts.workspace().sessionPane = [&services](AppState& state, AgentSession& session,
                                                const WorkspaceParts& paneParts,
                                                QWidget* parent) -> QWidget* {
        // A session with no scope of its own works in the home directory.
        const WorkspaceScope scope = session.state().scope().value_or(WorkspaceScope(QDir::homePath()));
        return new AgentSessionPane(state, session, scope, &services.cloudAvailability,
                                    &services.cloudNavigation, paneParts, parent);
    };
}

} // namespace quorlai
