#include "agent/session/CodingSessionStore.h"
#include "agent/session/AgentService.h"
#include "agent/session/AgentSession.h"
#include "agent/workspace/WorkspaceService.h"
#include "app/AppState.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "ui/agent/AgentView.h"
#include "ui/agent/BranchAndCheckpointViews.h"
#include "ui/agent/DiffReviewView.h"
#include "ui/agent/FolderChooserDialog.h"
#include "ui/agent/ProjectContextPopover.h"
#include "ui/agent/WorkspaceParts.h"
#include "ui/agent/WorkspaceTreeView.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/DashboardView.h"

#include <QFileInfo>
#include <QPointer>

namespace quorlai {

void installCodeAreaParts(WorkspaceParts& parts) {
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
        const std::optional<WorkspaceScope> scope = session.effectiveScope();
        if (!scope)
            return new QWidget(parent);
        auto* tree = new WorkspaceTreeView(*scope, std::move(onMention), parent);
        if (session.scope())
            tree->setTitle(QFileInfo(session.scope()->root()).fileName());
        return tree;
    };
}

void installCodeArea(DashboardView& dashboard, AppState& state, ThemeManager&) {
    FolderChooser::setPresenter(presentFolderChooser);
    // The agent speaks to the service the rest of the app uses.
    if (APIClient* api = state.services().api)
        AgentService::shared().setClient(api);
    installCodeAreaParts(WorkspaceParts::shared());

    auto* code = new AgentView(state, CodingSessionStore::shared(), WorkspaceService::shared(),
                               CloudNavigation::shared(), CloudAvailability::shared());
    dashboard.setCodeView(code, [view = QPointer<AgentView>(code)] {
        if (view)
            view->startSession();
    });
}

} // namespace quorlai
