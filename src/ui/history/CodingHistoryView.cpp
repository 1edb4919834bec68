/*
 * Builds the sidebar column with a cloud entry, the open projects and their coding sessions, and a
 * section of synced sessions, and turns clicks there into calls on the session store, the
 * workspace and the cloud navigation. Those objects hold the real state: their change signals lead
 * back either to a full rebuild of the project list or to small updates of badges and the cloud
 * entry. Opening a project loads its saved sessions before deciding whether it needs a new one.
 * Closing goes through a pending value and a window-modal dialog when there is something to
 * confirm, and the dialog's handler checks that value again before it acts.
 */
#include "ui/history/CodingHistoryView.h"

#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/CodingSessionStore.h"
#include "agent/session/SessionState.h"
#include "agent/workspace/WorkspaceService.h"
#include "app/AnalyticsEvent.h"
#include "app/AnalyticsService.h"
#include "base/Launch.h"
#include "chat/ChatService.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "platform/DesktopFiles.h"
#include "ui/agent/AgentStatusBadgeView.h"
#include "ui/history/CodingSessionRow.h"
#include "ui/history/SyncedSessionsSection.h"
#include "ui/kit/Alert.h"
#include "ui/kit/HistoryStyle.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/SymbolView.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace quorlai {

namespace {

// QLabel has no heading role of its own, so the accessible description carries that information to
// assistive technology.
QLabel* historySectionHeading(const QString& text, QWidget* parent) {
    QFont font = interFont(AppFonts::Weight::semibold, 12);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    auto* label = plainTextLabel(text, font, parent);
    label->setAccessibleDescription(QObject::tr("Heading"));
    return label;
}

// Return never presses the destructive button: the cancel button is the default.
void guardDestructive(QMessageBox* alert, QPushButton* destructive, QPushButton* cancel) {
    // A push button in a dialog is auto-default from the start and takes over Return when it gains
    // focus, so clearing only the default flag would not be enough.
    destructive->setAutoDefault(false);
    destructive->setDefault(false);
    cancel->setAutoDefault(true);
    alert->setDefaultButton(cancel);
    // Escape or closing the window then counts as a click on cancel, so the handlers see a clicked
    // button that is not the destructive one.
    alert->setEscapeButton(cancel);
}

// Whether closing the project would take anything from the user: a run, or a session with history.
bool closingLosesWork(const std::vector<AgentSession*>& sessions) {
    // An empty list gives false, and so do three idle sessions with empty timelines. One running
    // session is enough for true, even if its timeline is still empty.
    return std::any_of(sessions.begin(), sessions.end(), [](const AgentSession* s) {
        return s->runner().isRunning() || !s->conversation().timeline().empty();
    });
}

} // namespace

// The services are held by reference and not owned, so they must outlive the view. The chat
// service is only passed on to the synced section.
CodingHistoryView::CodingHistoryView(CodingSessionStore& store, WorkspaceService& workspace,
                                     CloudNavigation& cloud, CloudAvailability& availability,
                                     ChatService& chat, ThemeManager& theme, QWidget* parent)
    : QWidget(parent), m_store(store), m_workspace(workspace), m_cloud(cloud), m_availability(availability),
      m_theme(theme) {
    setObjectName(QStringLiteral("codingHistory"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Cloud tasks, shown only while cloud runs are offered.
    m_cloudSection = new QWidget(this);
    m_cloudSection->setObjectName(QStringLiteral("cloudSection"));
    auto* cloudColumn = new QVBoxLayout(m_cloudSection);
    cloudColumn->setContentsMargins(0, 16, 0, 0);
    cloudColumn->setSpacing(4);
    m_cloudHeading = historySectionHeading(tr("CLOUD"), m_cloudSection);
    m_cloudHeading->setContentsMargins(16, 0, 16, 0);
    cloudColumn->addWidget(m_cloudHeading);
    m_cloudEntry = new RowButton(m_cloudSection);
    m_cloudEntry->setObjectName(QStringLiteral("cloudTasksEntry"));
    m_cloudEntry->setCornerRadius(4);
    // Being checkable, the entry flips its own checked state on each click; updateCloudSection()
    // puts it back in line with the navigation state.
    m_cloudEntry->setCheckable(true);
    m_cloudEntry->row()->setContentsMargins(8, 4, 8, 4);
    m_cloudEntry->row()->setSpacing(6);
    m_cloudIcon = new SymbolView(QStringLiteral("cloud"), 12, QColor(), m_cloudEntry);
    m_cloudEntry->add(m_cloudIcon);
    m_cloudLabel = plainTextLabel(tr("Cloud tasks"), interFont(AppFonts::Weight::regular, 13), m_cloudEntry);
    m_cloudEntry->add(m_cloudLabel, 1);
    m_cloudEntry->setToolTip(tr("Tasks that run in a cloud container against a GitHub repository"));
    m_cloudEntry->setAccessibleName(tr("Cloud tasks"));
    // Clicking the entry while the cloud screen is already showing would uncheck it. The direct
    // update restores the check mark even if showCloud() changes nothing and no signal follows.
    connect(m_cloudEntry, &RowButton::clicked, this, [this] {
        m_cloud.showCloud();
        updateCloudSection();
    });
    auto* cloudPad = new QHBoxLayout;
    cloudPad->setContentsMargins(8, 0, 8, 0);
    cloudPad->addWidget(m_cloudEntry);
    cloudColumn->addLayout(cloudPad);
    column->addWidget(m_cloudSection);

    // The projects heading with the add-project button.
    auto* headingRow = new QHBoxLayout;
    headingRow->setContentsMargins(16, 16, 16, 8);
    m_projectsHeading = historySectionHeading(tr("PROJECTS"), this);
    headingRow->addWidget(m_projectsHeading);
    headingRow->addStretch(1);
    m_addProject = new QToolButton(this);
    m_addProject->setObjectName(QStringLiteral("addProjectButton"));
    m_addProject->setAutoRaise(true);
    m_addProject->setIconSize(QSize(12, 12));
    m_addProject->setToolTip(tr("Open another project folder alongside the ones already open"));
    m_addProject->setAccessibleName(tr("Add project"));
    m_addProject->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    connect(m_addProject, &QToolButton::clicked, this, &CodingHistoryView::addProjects);
    headingRow->addWidget(m_addProject);
    column->addLayout(headingRow);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("codingHistoryScroll"));
    // The content follows the width of the viewport. With the horizontal scroll bar off, text that
    // is too long has to wrap or be clipped inside its row.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useSlimScrollBar(m_scroll->verticalScrollBar());
    auto* content = new QWidget(m_scroll);
    content->setAutoFillBackground(false);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 16);
    contentColumn->setSpacing(0);

    // This placeholder and the project list below are alternatives: rebuild() shows one and hides
    // the other, depending on whether any project is open.
    m_empty = new QWidget(content);
    m_empty->setObjectName(QStringLiteral("noProjectState"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(16, 8, 16, 0);
    emptyColumn->setSpacing(8);
    m_emptyTitle = plainTextLabel(tr("No project open"), interFont(AppFonts::Weight::medium, 13), m_empty);
    emptyColumn->addWidget(m_emptyTitle);
    m_emptyText = plainTextLabel(tr("The agent can only read and change files inside folders you open."),
                                 interFont(AppFonts::Weight::regular, 11), m_empty);
    m_emptyText->setWordWrap(true);
    emptyColumn->addWidget(m_emptyText);
    contentColumn->addWidget(m_empty);

    // rebuild() empties and refills only this widget's layout, so the placeholder and the synced
    // section next to it survive each rebuild.
    m_projects = new QWidget(content);
    m_projects->setObjectName(QStringLiteral("projectList"));
    m_projectsLayout = new QVBoxLayout(m_projects);
    m_projectsLayout->setContentsMargins(8, 0, 8, 0);
    m_projectsLayout->setSpacing(8);
    contentColumn->addWidget(m_projects);

    m_synced = new SyncedSessionsSection(m_cloud, chat, content);
    auto* syncedPad = new QHBoxLayout;
    syncedPad->setContentsMargins(16, 0, 16, 0);
    syncedPad->addWidget(m_synced);
    contentColumn->addLayout(syncedPad);
    // The stretch takes up the spare height, which keeps short content at the top of the scroll
    // area.
    contentColumn->addStretch(1);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);

    // Changes to the rows or the selection rebuild the list, while count and badge changes only
    // touch the existing badges. One user action may raise several of these signals; that is
    // harmless because rebuild() starts from an empty list each time.
    connect(&m_store, &CodingSessionStore::sessionsChanged, this, &CodingHistoryView::rebuild);
    connect(&m_store, &CodingSessionStore::selectionChanged, this, &CodingHistoryView::rebuild);
    connect(&m_store, &CodingSessionStore::countsChanged, this, &CodingHistoryView::updateProjectBadges);
    connect(&m_store, &CodingSessionStore::badgeChanged, this, &CodingHistoryView::updateProjectBadges);
    connect(&m_workspace, &WorkspaceService::projectsChanged, this, &CodingHistoryView::rebuild);
    connect(&m_workspace, &WorkspaceService::activeProjectIDChanged, this, &CodingHistoryView::rebuild);
    connect(&m_cloud, &CloudNavigation::isShowingCloudChanged, this, &CodingHistoryView::updateCloudSection);
    connect(&m_availability, &CloudAvailability::stateChanged, this, &CodingHistoryView::updateCloudSection);
    connect(&m_theme, &ThemeManager::paletteChanged, this, &CodingHistoryView::applyPalette);
    // This has to come after all widgets exist: it colours them, updates the cloud section and
    // ends in the first rebuild().
    applyPalette();
}

// For "/work/app" this gives "app". The root directory "/" has no last component, so its path is
// used and the header is not left blank.
QString CodingHistoryView::projectName(const WorkspaceScope& project) {
    const QString name = QDir(project.root()).dirName();
    return name.isEmpty() ? project.root() : name;
}

// Used inside the dialog's button text: 1 gives "1 run", 3 gives "3 runs".
QString CodingHistoryView::runPhrase(int count) {
    return count == 1 ? tr("1 run") : tr("%1 runs").arg(count);
}

// Used where the phrase opens the dialog's message: 1 gives "1 Run", 3 gives "3 Runs".
QString CodingHistoryView::capitalizedRunPhrase(int count) {
    return count == 1 ? tr("1 Run") : tr("%1 Runs").arg(count);
}

// Null when no deletion is waiting for an answer; the dialog's handler resets it whichever button
// was pressed.
AgentSession* CodingHistoryView::sessionPendingClose() const {
    return m_sessionPendingClose.data();
}

// Runs on every show, not just the first. Projects are restored before their sessions, because the
// loop takes the roots from the restored list.
void CodingHistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_workspace.restoreProjects();
    for (const WorkspaceScope& project : m_workspace.projects())
        m_store.restoreSessions(project.root());
    // The probe runs only while no verdict is known; the shared object outlives this view.
    launch(m_availability.refresh(false));
    // Draws the list even if the restore calls raised no signal. The probe's result is not awaited
    // here; it arrives later through stateChanged.
    rebuild();
}

void CodingHistoryView::addProjects() {
    // The lambda captures nothing and takes its pointers as parameters, because a coroutine copies
    // parameters into its frame. Captures would live in the lambda object, which is gone once
    // addProjects() returns while the folder chooser may still be open.
    auto choose = [](QPointer<CodingHistoryView> self,
                     QPointer<WorkspaceService> workspace) -> QCoro::Task<> {
        // The view can be destroyed during this wait, so the guarded pointer is checked before the
        // result is delivered.
        const QList<WorkspaceScope> opened = co_await workspace->chooseFolders();
        if (self)
            self->projectsOpened(opened);
    };
    launch(choose(this, &m_workspace));
}

void CodingHistoryView::projectsOpened(const QList<WorkspaceScope>& opened) {
    // With nothing opened, no session is created and no event is recorded.
    if (opened.isEmpty())
        return;
    for (const WorkspaceScope& project : opened)
        prepareProject(project);
    // One event covers the whole batch: choosing three folders reports a single event with the
    // count 3. The callback is optional.
    if (m_track)
        m_track(AnalyticsEvent::workspaceOpened(int(opened.size()), QStringLiteral("sidebar")));
}

// Restoring comes before the selection check. In the other order, a project with saved sessions
// could look as if it had none selected and gain a needless empty one.
void CodingHistoryView::prepareProject(const WorkspaceScope& project) {
    m_store.requestNotificationAuthorizationIfNeeded();
    m_store.restoreSessions(project.root());
    if (!m_store.selectedSession(project.root()))
        m_store.createSession(project.root());
}

// Activating a project, selecting a session and creating one all call this first, so that neither
// the cloud screen nor a synced transcript stays chosen beside the project.
void CodingHistoryView::clearCloudAndTranscript() {
    m_cloud.setShowingCloud(false);
    m_cloud.setSyncedSession(std::nullopt);
}

void CodingHistoryView::activateProject(const WorkspaceScope& project) {
    clearCloudAndTranscript();
    m_workspace.setActiveProject(project);
}

// A session without a scope belongs to no project that could be activated, so it is ignored; this
// check also makes the dereference below valid.
void CodingHistoryView::selectSession(AgentSession* session) {
    if (!session || !session->state().scope())
        return;
    clearCloudAndTranscript();
    m_workspace.setActiveProject(*session->state().scope());
    m_store.rememberSelection(session);
}

// At the session limit the project still becomes active, but no session is added. The comparison
// is the counterpart of the one in buildProject() that swaps the button for a notice, so both must
// use the same limit.
void CodingHistoryView::newSession(const WorkspaceScope& project) {
    clearCloudAndTranscript();
    m_workspace.setActiveProject(project);
    if (int(m_store.sessionsForProject(project.root()).size()) < maxSessionsPerProject)
        m_store.createSession(project.root());
}

void CodingHistoryView::revealProject(const WorkspaceScope& project) {
    // The path is a parameter, not a capture, so the coroutine's frame owns it after the temporary
    // lambda is gone.
    launch([](QString folder) -> QCoro::Task<> {
        co_await DesktopFiles::showInFileManager(std::move(folder));
    }(project.root()));
}

// Closes at once when no session is running or has history. Otherwise the project is stored first,
// because the dialog reads it from the pending member.
void CodingHistoryView::requestCloseProject(const WorkspaceScope& project) {
    if (!closingLosesWork(m_store.sessionsForProject(project.root()))) {
        closeProject(project);
        return;
    }
    m_projectPendingClose = project;
    showCloseProjectDialog();
}

// The argument must not refer to the value inside m_projectPendingClose, since the reset on the
// first line would destroy it; the dialog therefore passes its own copy.
void CodingHistoryView::closeProject(const WorkspaceScope& project) {
    m_projectPendingClose.reset();
    // A run never waits on an approval nobody can answer any more.
    for (AgentSession* session : m_store.sessionsForProject(project.root()))
        session->approvals().denyAll(false);
    m_store.closeProject(project.root());
    m_workspace.removeProject(project);
    // Another project may be active after the removal. It is prepared like a newly opened one, so
    // its saved sessions are loaded. With none left, this step is skipped.
    if (const auto active = m_workspace.activeProject())
        prepareProject(*active);
}

// Unlike closing a project, this asks every time, even for an idle session without history.
void CodingHistoryView::requestCloseSession(AgentSession* session) {
    if (!session)
        return;
    m_sessionPendingClose = session;
    showDeleteSessionDialog();
}

// Needs m_projectPendingClose to be set. The copy stays valid for the handler even if the member
// is reset or replaced while the dialog is open.
void CodingHistoryView::showCloseProjectDialog() {
    const WorkspaceScope project = *m_projectPendingClose;
    const int running = m_store.runningSessionCount(project.root());
    const QString name = projectName(project);
    QString message;
    QString confirm;
    // With two runs the message starts "2 Runs still running in this project." and the button
    // reads "Stop 2 runs and close". With none, only the sentence about the history is shown.
    if (running > 0) {
        message =
            tr("%1 still running in this project. Closing it stops them. Files already changed are left "
               "as they are.")
                .arg(capitalizedRunPhrase(running));
        confirm = tr("Stop %1 and close").arg(runPhrase(running));
    } else {
        message = QString();
        confirm = tr("Close and delete sessions");
    }
    // Closing removes the project's sessions from the saved history, so the dialog says so.
    message = (message.isEmpty() ? QString() : message + u' ') +
              tr("Its sessions are removed from your history. This can't be undone.");
    auto* alert = new QMessageBox(QMessageBox::Warning, tr("Close %1?").arg(name), message,
                                  QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("closeProjectAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    QPushButton* close = alert->addButton(confirm, QMessageBox::DestructiveRole);
    QPushButton* keep = alert->addButton(tr("Keep open"), QMessageBox::RejectRole);
    close->setObjectName(QStringLiteral("confirmCloseProjectButton"));
    keep->setObjectName(QStringLiteral("keepProjectOpenButton"));
    guardDestructive(alert, close, keep);
    QPointer<CodingHistoryView> self(this);
    // The handler closes the project only if the destructive button was clicked and the same
    // project is still pending; any other outcome just drops the request.
    connect(alert, &QMessageBox::finished, this, [self, alert, close, project] {
        if (!self)
            return;
        if (alert->clickedButton() == close && self->m_projectPendingClose == project)
            self->closeProject(project);
        else
            self->m_projectPendingClose.reset();
    });
    // open() returns immediately, so nothing after this call may rely on the answer.
    alert->open();
}

// Needs a pending session that is not null, which requestCloseSession() ensures. The running state
// is read once, so the wording stays the same if the run ends while the dialog is open.
void CodingHistoryView::showDeleteSessionDialog() {
    QPointer<AgentSession> session = m_sessionPendingClose;
    const bool running = session->runner().isRunning();
    auto* alert = new QMessageBox(
        QMessageBox::Warning, tr("Delete %1?").arg(session->state().title()),
        running
            ? tr("This session is mid-run. Deleting it stops the run and removes it from your history. Files "
                 "it has already changed are left as they are. This can't be undone.")
            : tr("This permanently removes this session from your history. This action cannot be undone."),
        QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("deleteSessionAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    QPushButton* remove =
        alert->addButton(running ? tr("Stop and delete") : tr("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    remove->setObjectName(QStringLiteral("confirmDeleteSessionButton"));
    cancel->setObjectName(QStringLiteral("cancelDeleteSessionButton"));
    guardDestructive(alert, remove, cancel);
    QPointer<CodingHistoryView> self(this);
    connect(alert, &QMessageBox::finished, this, [self, alert, remove, session] {
        if (!self)
            return;
        // The session may have been destroyed while the dialog was open; the guarded pointer is
        // then null and nothing is closed.
        const bool confirmed =
            alert->clickedButton() == remove && session && self->m_sessionPendingClose == session;
        // Cleared after the comparison that reads it, but before closeSession(), whose signals can
        // lead back into this view.
        self->m_sessionPendingClose = nullptr;
        if (confirmed)
            self->m_store.closeSession(session);
    });
    alert->open();
}

// The entry is updated even while the section is hidden, so it is already correct when cloud runs
// become available.
void CodingHistoryView::updateCloudSection() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    m_cloudSection->setVisible(m_availability.state() == CloudAvailability::State::available);
    const bool showing = m_cloud.isShowingCloud();
    m_cloudEntry->setChecked(showing);
    m_cloudEntry->setFill(showing ? std::optional(withOpacity(palette.accent, 0.12)) : std::nullopt);
    m_cloudEntry->setHoverColor(palette.messageHover);
    m_cloudIcon->setColor(showing ? palette.accent : palette.textTertiary);
    m_cloudLabel->setFont(interFont(showing ? AppFonts::Weight::semibold : AppFonts::Weight::regular, 13));
    setTextColor(m_cloudLabel, palette.textPrimary);
}

// The badge pointers were recorded by buildProject() and belong to the current sections, so they
// are usable only until the next rebuild.
void CodingHistoryView::updateProjectBadges() {
    for (const auto& [root, badge] : m_projectBadges)
        badge->setBadge(m_store.badgeForProject(root));
}

// The icon image has its colour drawn in and must be rendered again. Project rows take their
// colours while being built, so they are recoloured by rebuilding them.
void CodingHistoryView::applyPalette() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    setTextColor(m_cloudHeading, palette.textSecondary);
    setTextColor(m_projectsHeading, palette.textSecondary);
    m_addProject->setIcon(QIcon(
        QPixmap::fromImage(Symbols::image(QStringLiteral("folder.badge.plus"), palette.textSecondary, 12))));
    setTextColor(m_emptyTitle, palette.textSecondary);
    setTextColor(m_emptyText, palette.textTertiary);
    m_synced->applyPalette();
    updateCloudSection();
    rebuild();
}

void CodingHistoryView::rebuild() {
    while (QLayoutItem* item = m_projectsLayout->takeAt(0)) {
        // A row can be the sender of the click that led here.
        if (QWidget* widget = item->widget()) {
            // Detaching takes the old section out of the widget tree at once, while its deletion
            // waits for the event loop, after the click handler has returned.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands over ownership of the layout item. Deleting the item does not delete the
        // widget it held.
        delete item;
    }
    // The recorded badges belong to the sections just discarded; keeping them would let
    // updateProjectBadges() use deleted widgets.
    m_projectBadges.clear();
    const QList<WorkspaceScope>& projects = m_workspace.projects();
    m_empty->setVisible(projects.isEmpty());
    m_projects->setVisible(!projects.isEmpty());
    for (const WorkspaceScope& project : projects) {
        QWidget* section = buildProject(project, m_projects);
        m_projectsLayout->addWidget(section);
        // A child created under a parent that is already visible does not appear by itself right
        // away.
        section->show();
    }
    Q_EMIT rebuilt();
}

// Builds one section from top to bottom: header, a row for each session, then either the limit
// notice or the button for a new session. It also appends to m_projectBadges, so the caller must
// have cleared that list.
QWidget* CodingHistoryView::buildProject(const WorkspaceScope& project, QWidget* parent) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    const QString root = project.root();
    const QString name = projectName(project);
    const bool active = m_workspace.isActive(project);
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("projectSection"));
    section->setProperty("projectRoot", root);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* header = new RowButton(section);
    header->setObjectName(QStringLiteral("projectHeader"));
    header->setCornerRadius(4);
    header->setHoverColor(palette.messageHover);
    header->setCheckable(true);
    header->setChecked(active);
    header->row()->setContentsMargins(8, 4, 8, 4);
    header->row()->setSpacing(4);
    header->add(
        new SymbolView(QStringLiteral("folder"), 12, active ? palette.accent : palette.textTertiary, header));
    auto* title = new ClippedLabel(
        name, interFont(active ? AppFonts::Weight::semibold : AppFonts::Weight::regular, 13), header);
    setTextColor(title, palette.textPrimary);
    header->add(title, 1);
    auto* badge = new AgentStatusBadgeView(m_store.badgeForProject(root), 12, header);
    badge->setObjectName(QStringLiteral("projectBadge"));
    header->add(badge);
    m_projectBadges.emplace_back(root, badge);
    header->setToolTip(plainToolTip(QDir::toNativeSeparators(root)));
    header->setAccessibleName(tr("Project %1").arg(name));
    // The project is captured by value, because the click comes long after the loop in rebuild()
    // and the workspace's list may have changed by then.
    connect(header, &RowButton::clicked, this, [this, project] { activateProject(project); });
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is a child of the header, so it goes away with the header if a rebuild happens
    // while it is open.
    connect(header, &QWidget::customContextMenuRequested, this, [this, header, project](const QPoint& at) {
        auto* menu = new QMenu(header);
        menu->setObjectName(QStringLiteral("projectMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(tr("Reveal in File Manager"), this, [this, project] { revealProject(project); });
        menu->addAction(tr("Close Project"), this, [this, project] { requestCloseProject(project); });
        menu->popup(header->mapToGlobal(at));
    });
    column->addWidget(header);

    const auto sessions = m_store.sessionsForProject(root);
    // An inactive project can have a selected session too, but it is not highlighted, so at most
    // one project shows a selection.
    const AgentSession* selected = active ? m_store.selectedSession(root) : nullptr;
    for (AgentSession* session : sessions) {
        // The row's callbacks hold a guarded pointer, so a click that arrives after the session is
        // destroyed does nothing.
        QPointer<AgentSession> weak(session);
        auto* row = new CodingSessionRow(
            *session, selected && selected->id() == session->id(),
            [this, weak] {
                if (weak)
                    selectSession(weak);
            },
            [this, weak] {
                if (weak)
                    requestCloseSession(weak);
            },
            section);
        row->setProperty("sessionId", session->id().toString(QUuid::WithoutBraces));
        column->addWidget(row);
        // The row is the context of these connections, so they end when it is deleted. With the
        // view as context, each rebuild would add another set to sessions that live on.
        connect(session, &AgentSession::statusChanged, row, [this] { updateProjectBadges(); });
        connect(&session->approvals(), &ApprovalQueue::pendingChanged, row,
                [this] { updateProjectBadges(); });
        connect(&session->runner(), &AgentRunLoop::isRunningChanged, row, [this] { updateProjectBadges(); });
    }

    // Reaching the limit exactly already replaces the button with the notice.
    if (int(sessions.size()) >= maxSessionsPerProject) {
        auto* limit = plainTextLabel(tr("Up to %1 sessions per project").arg(maxSessionsPerProject),
                                     interFont(AppFonts::Weight::regular, 11), section);
        limit->setObjectName(QStringLiteral("sessionLimitNotice"));
        limit->setContentsMargins(16, 4, 0, 4);
        setTextColor(limit, palette.textTertiary);
        column->addWidget(limit);
    } else {
        auto* add = new RowButton(section);
        add->setObjectName(QStringLiteral("newSessionButton"));
        add->setCornerRadius(4);
        add->setHoverColor(palette.messageHover);
        add->row()->setContentsMargins(16, 4, 8, 4);
        add->row()->setSpacing(4);
        add->add(new SymbolView(QStringLiteral("plus"), 11, palette.textSecondary, add));
        auto* label = plainTextLabel(tr("New session"), interFont(AppFonts::Weight::regular, 12), add);
        setTextColor(label, palette.textSecondary);
        add->add(label, 1);
        add->setToolTip(
            tr("Start another session in %1. It runs alongside the ones already going.").arg(name));
        add->setAccessibleName(tr("New session in %1").arg(name));
        connect(add, &RowButton::clicked, this, [this, project] { newSession(project); });
        column->addWidget(add);
    }
    return section;
}

} // namespace quorlai
