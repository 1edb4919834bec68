/*
 * Fills the code area with one content widget at a time. Signals from the cloud, workspace and
 * session objects lead to refresh(), which picks the content from their present state and has
 * build() make a new widget only when the content key changes. Coming on screen restores projects
 * and sessions, after which openActiveProject() sees to it that the active project has a session.
 * Two flags hold that step back: one while several projects are being restored, the other until
 * the session archive is read.
 */
#include "ui/agent/AgentView.h"

#include "agent/session/AgentSession.h"
#include "agent/session/CodingSessionStore.h"
#include "agent/session/SessionState.h"
#include "agent/workspace/WorkspaceService.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "ui/agent/AgentViewKit.h"
#include "ui/agent/WorkspacePickerView.h"
#include "ui/kit/EmptyStateView.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"

#include <QFileInfo>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// What stands in for a part of the code area that is not built into this app.
QWidget* placeholder(const QString& icon, const QString& title, QWidget* parent) {
    auto* view = new EmptyStateView(icon, title, std::nullopt, std::nullopt, {}, parent);
    view->setObjectName(QStringLiteral("codeAreaPlaceholder"));
    return view;
}

} // namespace

AgentView::AgentView(AppState& state, CodingSessionStore& store, WorkspaceService& workspace,
                     CloudNavigation& cloud, CloudAvailability& availability, WorkspaceParts parts,
                     QWidget* parent)
    : QWidget(parent), m_state(state), m_store(store), m_workspace(workspace), m_cloud(cloud),
      m_availability(availability), m_parts(std::move(parts)) {
    setObjectName(QStringLiteral("agentView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    connect(&m_cloud, &CloudNavigation::syncedSessionChanged, this, &AgentView::refresh);
    connect(&m_cloud, &CloudNavigation::isShowingCloudChanged, this, &AgentView::refresh);
    connect(&m_availability, &CloudAvailability::stateChanged, this, &AgentView::refresh);
    connect(&m_workspace, &WorkspaceService::projectsChanged, this, &AgentView::refresh);
    // During a restore the active project may change several times. The content still follows each
    // change, but opening waits for restoreWorkspace() to do it once at the end.
    connect(&m_workspace, &WorkspaceService::activeProjectIDChanged, this, [this] {
        if (!m_restoring)
            openActiveProject();
        refresh();
    });
    connect(&m_store, &CodingSessionStore::sessionsChanged, this, &AgentView::refresh);
    connect(&m_store, &CodingSessionStore::selectionChanged, this, &AgentView::refresh);
    connect(&m_store, &CodingSessionStore::loadedChanged, this, [this] {
        if (m_openWhenLoaded && m_store.isLoaded()) {
            // Cleared before the call, so one wait leads to one opening.
            m_openWhenLoaded = false;
            openActiveProject();
        }
        refresh();
    });
    // Gives the view its first widget, so m_current is set from construction on.
    refresh();
}

// Asks the store each time instead of keeping a pointer. The result can therefore be null even for
// a session pane, if the selection has gone and refresh() has not run yet.
AgentSession* AgentView::shownSession() const {
    if (m_content != Content::sessionPane)
        return nullptr;
    const std::optional<WorkspaceScope> project = m_workspace.activeProject();
    return project ? m_store.selectedSession(project->root()) : nullptr;
}

void AgentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns. Only a show made by the application restores the workspace.
    if (event->spontaneous())
        return;
    restoreWorkspace();
    // The sidebar asks whether cloud tasks are offered, but a narrow window shows this view without it.
    launch(m_availability.refresh(false));
}

void AgentView::restoreWorkspace() {
    // Folders opened one after the other during the restore must not each get a session: only the
    // active one does, at the end.
    m_restoring = true;
    m_workspace.restoreProjects();
    for (const WorkspaceScope& project : m_workspace.projects())
        m_store.restoreSessions(project.root());
    m_restoring = false;
    // Makes up for the openings skipped while the flag was set.
    openActiveProject();
    refresh();
}

// Does nothing without an active project. On a launch where the archive is still unread, the first
// call only sets the flag; the loadedChanged handler then calls again, and that call creates a
// session if none is selected.
void AgentView::openActiveProject() {
    const std::optional<WorkspaceScope> project = m_workspace.activeProject();
    if (!project)
        return;
    m_store.requestNotificationAuthorizationIfNeeded();
    m_store.restoreSessions(project->root());
    // Until the archive is read, the project's saved sessions are not known yet; a session made now
    // would be one too many at every launch.
    if (!m_store.isLoaded()) {
        // A flag is enough, with no project noted: the later call reads the active project again,
        // so if the user has switched meanwhile, the project active by then is opened.
        m_openWhenLoaded = true;
        return;
    }
    if (!m_store.selectedSession(project->root()))
        m_store.createSession(project->root());
}

void AgentView::startSession() {
    const std::optional<WorkspaceScope> project = m_workspace.activeProject();
    if (!project)
        return;
    if (m_store.sessionsForProject(project->root()).size() <
        size_t(CodingSessionStore::maxSessionsPerProject))
        m_store.createSession(project->root());
}

// The order of the branches is the order of precedence. Each branch also sets a key naming exactly
// what is shown, so two contents of the same kind, such as two sessions, still count as different.
void AgentView::refresh() {
    Content content;
    QString key;
    if (const std::optional<SyncedSessionRef>& synced = m_cloud.syncedSession()) {
        content = Content::syncedTranscript;
        // The title is part of the key because the placeholder displays it, so a renamed session
        // is built again.
        key = QStringLiteral("synced:") + synced->id + u'\n' + synced->title;
    } else if (m_cloud.isShowingCloud() && m_availability.state() == CloudAvailability::State::available) {
        content = Content::cloud;
        key = QStringLiteral("cloud");
    } else if (m_workspace.projects().isEmpty()) {
        content = Content::picker;
        key = QStringLiteral("picker");
    } else {
        // Dereferenced unchecked: this relies on the workspace having an active project whenever
        // its project list is not empty. build() relies on the same.
        const WorkspaceScope project = *m_workspace.activeProject();
        // Checked before the loading state, so a session that is already there is shown even while
        // the archive is still being read.
        if (AgentSession* session = m_store.selectedSession(project.root())) {
            content = Content::sessionPane;
            // Only the id counts here. Switching sessions replaces the pane, while a new title for
            // the same session leaves it in place.
            key = QStringLiteral("session:") + session->id().toString();
        } else if (!m_store.isLoaded()) {
            content = Content::loading;
            key = QStringLiteral("loading");
        } else {
            content = Content::emptyState;
            key = QStringLiteral("empty:") + project.root();
        }
    }
    // The same key keeps the present widget, along with any state it holds, such as focus or
    // scroll position.
    if (key == m_contentKey && m_current)
        return;
    // Both are set before build(), so content() already gives the new value while the widget is
    // being made.
    m_content = content;
    m_contentKey = key;
    QWidget* next = build(content);
    if (m_current) {
        layout()->removeWidget(m_current);
        // Deletion is deferred because the old widget may be the source of this very call: a click
        // on the empty state's start button can lead here through startSession() and the store's
        // signals.
        discardWidget(m_current);
    }
    m_current = next;
    layout()->addWidget(next);
}

// Must be called with the content refresh() has just chosen. The synced session, active project
// and selected session are dereferenced without checks, on the strength of the conditions tested
// there.
QWidget* AgentView::build(Content content) {
    const WorkspaceParts& parts = m_parts;
    switch (content) {
    case Content::syncedTranscript:
        if (parts.syncedTranscript)
            return parts.syncedTranscript(*m_cloud.syncedSession(), this);
        return placeholder(QStringLiteral("bubble.left.and.bubble.right"), m_cloud.syncedSession()->title,
                           this);
    case Content::cloud:
        if (parts.cloudWorkspace)
            return parts.cloudWorkspace(m_state, this);
        return placeholder(QStringLiteral("cloud"), QStringLiteral("Cloud tasks"), this);
    case Content::picker:
        return new WorkspacePickerView(
            m_workspace,
            [track = m_state.services().track](const AnalyticsEvent& event) {
                // An unset tracking function means the picker's events are dropped.
                if (track)
                    track(event);
            },
            this);
    case Content::loading:
        return new LoadingView(std::nullopt, LoadingView::LoadingSize::medium, this);
    case Content::sessionPane: {
        AgentSession* session = m_store.selectedSession(m_workspace.activeProject()->root());
        if (parts.sessionPane)
            return parts.sessionPane(m_state, *session, m_parts, this);
        return placeholder(QStringLiteral("chevron.left.forwardslash.chevron.right"),
                           session->state().title(), this);
    }
    case Content::emptyState:
        // Shows only the last part of the path: a root of /home/me/app gives "app".
        return emptyState(QFileInfo(m_workspace.activeProject()->root()).fileName());
    }
    return new QWidget(this);
}

QWidget* AgentView::emptyState(const QString& projectName) {
    const ThemePalette& palette = ThemePalette::current();
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("agentEmptyState"));
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(24, 24, 24, 24);
    // Equal stretches above and below keep the column in the vertical middle.
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    column->addWidget(new SymbolView(QStringLiteral("chevron.left.forwardslash.chevron.right"), 32,
                                     palette.textTertiary, view),
                      0, Qt::AlignHCenter);
    auto* title = plainLabel(QStringLiteral("No session open in ") + projectName,
                             headingFont(AppFonts::Weight::semibold, 20), palette.textPrimary, view);
    title->setObjectName(QStringLiteral("agentEmptyStateTitle"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = plainLabel(
        QStringLiteral("Sessions run independently, so you can keep several going at once in this project."),
        interFont(AppFonts::Weight::regular, 15), palette.textSecondary, view);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setFixedWidth(420);
    // A wrapped label's height depends on its width, so it is worked out for the fixed 420 once
    // font and wrapping are set. Changing the text, font or width means computing it again.
    text->setFixedHeight(text->heightForWidth(420));
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* start = new StyledButton(QStringLiteral("Start a Session"), StyledButton::Style::primary, view);
    start->setObjectName(QStringLiteral("agentStartSession"));
    // The click only asks the store for a session; the pane replaces this view when the store's
    // signals reach refresh().
    connect(start, &QAbstractButton::clicked, this, &AgentView::startSession);
    column->addWidget(start, 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);
    return view;
}

} // namespace quorlai
