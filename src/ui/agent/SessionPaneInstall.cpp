#include "agent/session/AgentSession.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/agent/WorkspaceParts.h"
#include "ui/shell/DashboardScreens.h"

#include <QDir>

namespace quorlai {

void installSessionPane(DashboardView&, AppState&, ThemeManager&) {
    WorkspaceParts::shared().sessionPane = [](AppState& state, AgentSession& session, QWidget* parent) -> QWidget* {
        const WorkspaceScope scope = session.scope().value_or(WorkspaceScope(QDir::homePath()));
        return new AgentSessionPane(state, session, scope, &CloudAvailability::shared(), &CloudNavigation::shared(),
                                    parent);
    };
}

} // namespace quorlai
