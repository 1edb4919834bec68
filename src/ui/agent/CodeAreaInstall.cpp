/*
 * Plugs the coding UI into the dashboard as factory functions that hand back plain widgets.
 * addCodeArea first fills the workspace parts through addCodeAreaParts, then registers the code
 * surface with one function that creates its AgentView and another that starts the session in it.
 * No widget is built during registration: each stored function makes its own when it is called.
 */
#include "agent/session/AgentSession.h"
#include "agent/session/CodingSessionStore.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "agent/workspace/WorkspaceService.h"
#include "app/AppServices.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "ui/agent/AgentView.h"
#include "ui/agent/BranchAndCheckpointViews.h"
#include "ui/agent/CodeAreaParts.h"
#include "ui/agent/DiffReviewView.h"
#include "ui/agent/ProjectContextPopover.h"
#include "ui/agent/WorkspaceTreeView.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"

#include <QFileInfo>

namespace quorlai {

void addCodeAreaParts(WorkspaceParts& parts) {
    parts.worktreeControl = [](AgentSession& session, QWidget* parent) -> QWidget* {
        return new WorktreeToolbarControl(session, parent);
    };
    parts.checkpointsButton = [](AgentSession& session, QWidget* parent) -> QWidget* {
        return new CheckpointsButton(session, parent);
    };
    parts.diffReviewSheet = makeDiffReviewSheet;
    parts.projectContextPopover = [](AgentSession& session, std::function<void()> onReviewTrust,
                                     QWidget* parent) -> QWidget* {
        return new ProjectContextPopover(session, std::move(onReviewTrust), parent);
    };
    parts.fileTree = [](AgentSession& session, std::function<void(const QString&)> onMention,
                        QWidget* parent) -> QWidget* {
        // The folder the session works in: its worktree when it has one.
        const std::optional<WorkspaceScope> scope = session.git().effectiveScope();
        // Without a scope there is no folder to list, so the caller gets a blank widget rather
        // than null.
        if (!scope)
            return new QWidget(parent);
        auto* tree = new WorkspaceTreeView(*scope, std::move(onMention), parent);
        // The title comes from the session's own scope, not from the effective one listed in the
        // tree, so the two can name different folders; a root of /work/shop gives shop.
        if (session.state().scope())
            tree->setTitle(QFileInfo(session.state().scope()->root()).fileName());
        return tree;
    };
}

void addCodeArea(DashboardParts& parts) {
    addCodeAreaParts(parts.workspace());
    // The creating function keeps a reference to parts and reads the services when it runs, so
    // parts must outlive the registered surface.
    parts.addSurface(
        WorkspaceSurface::code,
        [&parts]() -> QWidget* {
            const AppServices& services = parts.services();
            return new AgentView(parts.state(), services.codingSessions(), services.workspaces(),
                                 services.cloudNavigation, services.cloudAvailability, parts.workspace());
        },
        [](QWidget* view) {
            if (auto* code = qobject_cast<AgentView*>(view))
                code->startSession();
        });
}

} // namespace quorlai
