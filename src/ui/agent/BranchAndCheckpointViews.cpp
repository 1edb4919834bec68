/*
 * Shows a session's checkpoints in a popover with Restore buttons, and its separate git branch as
 * a toolbar checkbox or a menu. The widgets read their state from the session's git controller and
 * redraw when its signals, or those of the run loop, report a change. User choices go the other
 * way, as coroutines started with launch on that controller, and git messages come back as alerts.
 * Restoring and discarding first pass through a confirmation that does not block, so its answer
 * can arrive when the widget that asked, or the session, is already gone.
 */
#include "ui/agent/BranchAndCheckpointViews.h"

#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "base/Launch.h"
#include "platform/UrlOpener.h"
#include "ui/agent/AgentViewKit.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/WindowFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QVBoxLayout>

namespace quorlai {

// The formatter is built on the first call and kept for the life of the process, so a later change
// of the default locale does not reach it. The conversion to local time is done on each call.
QString checkpointDateText(const QDateTime& timestamp) {
    struct Formatter {
        QLocale locale;
        QString dateFormat;
        QString timeFormat;
    };
    // Made once: the locale's short date and its short time with the seconds added.
    static const Formatter formatter = [] {
        Formatter made{QLocale(), {}, {}};
        made.dateFormat = made.locale.dateFormat(QLocale::ShortFormat);
        made.timeFormat = made.locale.timeFormat(QLocale::ShortFormat);
        // Seconds tell apart checkpoints taken within the same minute. A format that already has
        // them is left alone; otherwise "HH:mm" becomes "HH:mm:ss" and "h:mm AP" becomes "h:mm:ss
        // AP".
        if (!made.timeFormat.contains(QStringLiteral("ss")))
            made.timeFormat.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
        return made;
    }();
    const QDateTime local = timestamp.toLocalTime();
    return formatter.locale.toString(local.date(), formatter.dateFormat) + QStringLiteral(", ") +
           formatter.locale.toString(local.time(), formatter.timeFormat);
}

// Checkpoints popover.

CheckpointsPopover::CheckpointsPopover(AgentSession& session, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_session(&session) {
    setObjectName(QStringLiteral("checkpointsPopover"));
    const ThemePalette& palette = ThemePalette::current();
    setAutoFillBackground(true);
    // Needs this-> because the local theme palette above hides QWidget::palette().
    QPalette background = this->palette();
    background.setColor(QPalette::Window, palette.backgroundSecondary);
    setPalette(background);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(360);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(plainLabel(QStringLiteral("Checkpoints"), interFont(AppFonts::Weight::semibold, 17),
                                 palette.textPrimary, this));
    auto* about =
        plainLabel(QStringLiteral("Taken before each run. Restoring also undoes what commands changed and "
                                  "deletes files created since."),
                   interFont(AppFonts::Weight::regular, 12), palette.textSecondary, this);
    about->setWordWrap(true);
    column->addWidget(about);
    column->addWidget(horizontalDivider(this));
    // Holds one widget at a time, the current list or the empty message, which rebuildRows swaps.
    // It is made without a parent because addLayout gives it to the column.
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_body);

    // rebuildRows returns early when the snapshots are the same, yet the busy state may have
    // changed with the same signal, so the buttons are updated separately.
    connect(&session.git(), &WorktreeController::gitStateChanged, this, [this] {
        rebuildRows();
        updateEnabled();
    });
    connect(&session.runner(), &AgentRunLoop::isRunningChanged, this, &CheckpointsPopover::updateEnabled);
    // Fills the popover from the snapshots the session already holds, so it has content before
    // showEvent asks for fresh ones.
    rebuildRows();
}

// Each showing starts a refresh without waiting for it. The rows change later, when
// gitStateChanged runs rebuildRows.
void CheckpointsPopover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (m_session)
        launch(m_session->git().refreshProjectSnapshots());
}

// Replaces the whole list whenever the snapshots differ from the ones shown last; rows are not
// patched one by one. Both ways out below must set m_list again, since the old widget is on its
// way to deletion.
void CheckpointsPopover::rebuildRows() {
    if (!m_session)
        return;
    const QList<ProjectSnapshot>& snapshots = m_session->git().projectSnapshots();
    // m_shown starts empty, so without m_builtOnce a first call with no snapshots would look
    // unchanged and the "No checkpoints yet." text would not appear.
    if (m_builtOnce && snapshots == m_shown)
        return;
    m_builtOnce = true;
    m_shown = snapshots;
    if (m_list) {
        m_body->removeWidget(m_list);
        discardWidget(m_list);
    }
    const ThemePalette& palette = ThemePalette::current();
    // This branch can skip updateEnabled because the label contains no Restore buttons.
    if (snapshots.isEmpty()) {
        auto* none = plainLabel(QStringLiteral("No checkpoints yet."),
                                interFont(AppFonts::Weight::regular, 12), palette.textSecondary, this);
        none->setObjectName(QStringLiteral("checkpointsEmpty"));
        m_list = none;
        m_body->addWidget(m_list);
        adjustSize();
        return;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("checkpointsList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimScrollBar(scroll->verticalScrollBar());
    auto* rows = new QWidget(scroll);
    rows->setAutoFillBackground(false);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(4);
    for (const ProjectSnapshot& snapshot : snapshots) {
        auto* row = new QWidget(rows);
        row->setObjectName(QStringLiteral("checkpointRow"));
        row->setProperty("snapshotId", snapshot.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* label =
            plainLabel(snapshot.label, interFont(AppFonts::Weight::regular, 12), palette.textPrimary, row);
        label->setWordWrap(true);
        // Room for two lines and a little slack: with a line spacing of 15 pixels the label stops
        // at 32. Longer text is cut off there.
        label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * 2 + 2);
        // With the width hint ignored, a long label takes the space left beside the button and
        // wraps instead of asking for a wider row.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(label);
        auto* date = plainLabel(checkpointDateText(snapshot.timestamp),
                                interFont(AppFonts::Weight::regular, 11), palette.textSecondary, row);
        date->setObjectName(QStringLiteral("checkpointDate"));
        texts->addWidget(date);
        line->addLayout(texts, 1);
        auto* restore = new QPushButton(QStringLiteral("Restore"), row);
        restore->setObjectName(QStringLiteral("checkpointRestore"));
        restore->setAutoDefault(false);
        restore->setDefault(false);
        restore->setAccessibleName(QStringLiteral("Restore checkpoint ") + snapshot.label);
        // The snapshot is captured by value because the loop variable refers into the session's
        // list, which may be replaced while this row is still on screen.
        connect(restore, &QPushButton::clicked, this, [this, snapshot] { requestRestore(snapshot); });
        line->addWidget(restore, 0, Qt::AlignTop);
        rowsLayout->addWidget(row);
    }
    rowsLayout->addStretch(1);
    // The rows widget gets its layout and children before it is handed over, as QScrollArea
    // expects, and the scroll area owns it from here on.
    scroll->setWidget(rows);
    scroll->setMaximumHeight(320);
    // The list is as tall as its rows up to 320 pixels and scrolls beyond that: rows needing 150
    // give a minimum of 150, rows needing 900 give 320.
    scroll->setMinimumHeight(qMin(320, rows->sizeHint().height()));
    m_list = scroll;
    m_body->addWidget(m_list);
    // New buttons start out enabled, so a list built during a run or a git action has to be
    // brought in line at once. The constructor relies on this call too.
    updateEnabled();
    adjustSize();
}

// Finds the buttons by object name inside the current list, so the name given in rebuildRows must
// stay the same as the one searched for here.
void CheckpointsPopover::updateEnabled() {
    if (!m_session || !m_list)
        return;
    const bool busy = m_session->runner().isRunning() || m_session->git().isPerformingGitAction();
    for (QPushButton* button : m_list->findChildren<QPushButton*>(QStringLiteral("checkpointRestore")))
        button->setEnabled(!busy);
}

// Allows one open question at a time; a second request is dropped while the first waits. The
// snapshot stays in m_pendingRestore until the dialog finishes, whichever way it is answered.
void CheckpointsPopover::requestRestore(const ProjectSnapshot& snapshot) {
    if (!m_session || m_confirmation)
        return;
    m_pendingRestore = snapshot;
    // The dialog belongs to the window, not to the popover: clicking it closes the popover, and the
    // answer must still arrive.
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Restore this checkpoint?"),
                        QStringLiteral("Files go back to how they were at %1. Changes made since, including "
                                       "new files, are lost.")
                            .arg(checkpointDateText(snapshot.timestamp)),
                        QMessageBox::NoButton, owner);
    box->setObjectName(QStringLiteral("checkpointRestoreConfirm"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* restore = box->addButton(QStringLiteral("Restore"), QMessageBox::DestructiveRole);
    restore->setObjectName(QStringLiteral("confirmRestore"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Cancel answers both Return and Escape, so losing files takes a deliberate choice of the
    // other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Guarded pointers, because either object may be destroyed while the question is open; each is
    // tested before use in the handler.
    QPointer<AgentSession> session = m_session;
    QPointer<CheckpointsPopover> self(this);
    // The box itself is the context object. With the popover as context, Qt would drop the
    // connection when the popover is deleted, and the answer would be lost.
    connect(box, &QMessageBox::finished, box, [box, restore, session, snapshot, self] {
        if (self) {
            // Cleared here rather than left to the guarded pointer, which would empty only once
            // the closed box is deleted. A new request is accepted as soon as this handler has
            // run.
            self->m_pendingRestore.reset();
            self->m_confirmation = nullptr;
        }
        if (box->clickedButton() == restore && session)
            launch(session->git().restoreCheckpoint(snapshot));
    });
    m_confirmation = box;
    box->open();
}

// Checkpoints button.

CheckpointsButton::CheckpointsButton(AgentSession& session, QWidget* parent)
    : QToolButton(parent), m_session(session) {
    setObjectName(QStringLiteral("checkpointsButton"));
    setAutoRaise(true);
    setIcon(
        agentSymbolIcon(QStringLiteral("clock.arrow.circlepath"), ThemePalette::current().textSecondary, 16));
    setToolTip(QStringLiteral("Checkpoints: restore the project to how it was before a run"));
    setAccessibleName(QStringLiteral("Checkpoints"));
    connect(this, &QToolButton::clicked, this, &CheckpointsButton::togglePopover);
}

// Opens the popover or closes the open one. A closed popover deletes itself, which empties
// m_popover, so the next opening builds a new one. m_session is a plain reference, so the session
// must outlive this button.
void CheckpointsButton::togglePopover() {
    if (m_popover) {
        m_popover->close();
        return;
    }
    // Having the button as parent is what lets requestRestore find the main window for its dialog.
    auto* popover = new CheckpointsPopover(m_session, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    m_popover = popover;
    popUpWithinWindow(popover, this);
}

// Worktree control.

namespace {

// The Branch menu's label: symbol, branch name (shortened in the middle) and the changed-file count.
class BranchButton : public HoverButton {
public:
    // The fixed size policy holds the button at the size hint of its inner layout, so its width
    // follows the branch name and the count.
    explicit BranchButton(QWidget* parent) : HoverButton(parent) {
        setObjectName(QStringLiteral("worktreeBranchMenu"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(QStringLiteral("Branch"));
    }
};

// Accepts only http and https with a host. A "file" or "ssh" address fails on the scheme, and
// "https:" alone fails on the empty host.
bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace

// Builds both the checkbox and the branch button once; refreshFace then decides which of them, if
// either, is visible. Signals are connected before the first refresh at the end.
WorktreeToolbarControl::WorktreeToolbarControl(AgentSession& session, QWidget* parent)
    : QWidget(parent), m_session(&session) {
    setObjectName(QStringLiteral("worktreeControl"));
    const ThemePalette& palette = ThemePalette::current();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_checkbox = new QCheckBox(QStringLiteral("Separate branch"), this);
    m_checkbox->setObjectName(QStringLiteral("worktreeCheckbox"));
    m_checkbox->setIcon(agentSymbolIcon(QStringLiteral("arrow.triangle.branch"), palette.textSecondary, 12));
    m_checkbox->setFont(interFont(AppFonts::Weight::regular, 12));
    m_checkbox->setToolTip(
        QStringLiteral("Work in a separate branch (worktree). The first prompt creates it; you "
                       "then apply, merge or open a pull request."));
    m_checkbox->setAccessibleName(QStringLiteral("Work in a separate branch (worktree)"));
    // The style draws the box's outline from the window colour and fills it with the base colour: taken
    // from the theme, the empty box would vanish on a dark toolbar.
    const auto paintBox = [box = m_checkbox] {
        // Reads the current theme on every call instead of using the palette reference taken
        // above, since this runs again after a theme change.
        const ThemePalette& colors = ThemePalette::current();
        QPalette p = box->palette();
        p.setColor(QPalette::Window, colors.textSecondary);
        p.setColor(QPalette::Base, colors.backgroundSecondary);
        p.setColor(QPalette::WindowText, colors.textPrimary);
        box->setPalette(p);
    };
    // Needed for the first colours, as followPalette runs the function only on later palette
    // changes.
    paintBox();
    followPalette(m_checkbox, paintBox);
    connect(m_checkbox, &QCheckBox::toggled, this, [this](bool on) {
        if (m_session)
            m_session->state().setUseWorktree(on);
    });
    layout->addWidget(m_checkbox);

    auto* branch = new BranchButton(this);
    auto* label = new QHBoxLayout(branch);
    label->setContentsMargins(4, 2, 4, 2);
    label->setSpacing(4);
    label->addWidget(
        new SymbolView(QStringLiteral("arrow.triangle.branch"), 12, palette.textPrimary, branch));
    m_branchName = new ElidedLabel(QString(), Qt::ElideMiddle, interFont(AppFonts::Weight::regular, 12),
                                   palette.textPrimary, branch);
    m_branchName->setObjectName(QStringLiteral("worktreeBranchName"));
    // Past 220 pixels the name is shortened in the middle, which keeps its beginning and its end
    // readable.
    m_branchName->setMaximumWidth(220);
    label->addWidget(m_branchName);
    m_changedCount =
        plainLabel(QString(), interFont(AppFonts::Weight::regular, 12), palette.textSecondary, branch);
    m_changedCount->setObjectName(QStringLiteral("worktreeChangedCount"));
    label->addWidget(m_changedCount);
    m_branchButton = branch;
    layout->addWidget(branch);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("worktreeMenu"));
    m_menu
        ->addAction(QStringLiteral("Apply to Working Copy"), this,
                    &WorktreeToolbarControl::applyToWorkingCopy)
        ->setObjectName(QStringLiteral("worktreeApply"));
    // The text is left empty because it names the base branch, which refreshFace fills in once
    // there is a worktree.
    m_mergeAction = m_menu->addAction(QString(), this, &WorktreeToolbarControl::mergeIntoBase);
    m_mergeAction->setObjectName(QStringLiteral("worktreeMerge"));
    m_menu->addAction(QStringLiteral("Open Pull Request"), this, &WorktreeToolbarControl::openPullRequest)
        ->setObjectName(QStringLiteral("worktreePullRequest"));
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Discard…"), this, &WorktreeToolbarControl::askToDiscard)
        ->setObjectName(QStringLiteral("worktreeDiscard"));
    // Opens the menu at the button's lower left corner. popup returns at once, and the chosen
    // action calls its method later.
    connect(branch, &QAbstractButton::clicked, this,
            [this, branch] { m_menu->popup(branch->mapToGlobal(QPoint(0, branch->height()))); });

    for (auto signal : {&WorktreeController::worktreeChanged, &WorktreeController::gitStateChanged})
        connect(&session.git(), signal, this, &WorktreeToolbarControl::refreshFace);
    connect(&session.state(), &SessionState::switchesChanged, this, &WorktreeToolbarControl::refreshFace);
    connect(&session.runner(), &AgentRunLoop::isRunningChanged, this, &WorktreeToolbarControl::refreshFace);
    connect(&session.conversation(), &AgentConversation::timelineChanged, this,
            &WorktreeToolbarControl::refreshFace);
    connect(&session, &AgentSession::persistenceDidChange, this, &WorktreeToolbarControl::refreshFace);
    // Connected after refreshFace on the same signal. Qt calls slots in the order they were
    // connected, so the face is up to date before an alert opens.
    connect(&session.git(), &WorktreeController::gitStateChanged, this,
            &WorktreeToolbarControl::showAlertIfNeeded);
    // These two calls pick up a worktree or a message that was already there before the signals
    // were connected.
    refreshFace();
    showAlertIfNeeded();
    // The switch is offered only once the folder is known to be a git repository.
    if (!session.git().projectIsGitRepo())
        launch(session.git().refreshGitStatus());
}

// An existing worktree takes precedence over the checkbox. Without one, the checkbox needs both
// permission to toggle and a folder known to be a git repository; a status not yet known counts as
// no and shows nothing.
void WorktreeToolbarControl::refreshFace() {
    if (!m_session)
        return;
    AgentSession& session = *m_session;
    const std::optional<WorktreeSessionState>& worktree = session.git().worktree();
    if (worktree)
        m_face = Face::branchMenu;
    else if (session.canToggleWorktree() && session.git().projectIsGitRepo().value_or(false))
        m_face = Face::checkbox;
    else
        m_face = Face::none;

    m_checkbox->setVisible(m_face == Face::checkbox);
    {
        // Without the blocker, setChecked would emit toggled and write the value straight back
        // into the session state it was just read from.
        const QSignalBlocker blocker(m_checkbox);
        m_checkbox->setChecked(session.state().useWorktree());
    }
    m_branchButton->setVisible(m_face == Face::branchMenu);
    // The rest describes the worktree and is skipped without one; the hidden button keeps its old
    // texts until the next refresh that has a worktree.
    if (!worktree)
        return;
    const int changed = session.git().worktreeChangedFileCount();
    // A worktree may have no base branch recorded. The merge entry then uses this general wording,
    // and the tooltip falls back to the first eight characters of the base commit.
    const QString base = worktree->baseBranch.value_or(QStringLiteral("the checked-out branch"));
    m_branchName->setText(worktree->branch);
    // A count of 3 reads "3 changed"; at 0 the label is emptied and hidden so that it takes no
    // space in the button.
    m_changedCount->setText(changed >= 1 ? QStringLiteral("%1 changed").arg(changed) : QString());
    m_changedCount->setVisible(changed >= 1);
    m_mergeAction->setText(QStringLiteral("Merge into ") + base);
    m_branchButton->setAccessibleDescription(
        QStringLiteral("%1, %2 changed files").arg(worktree->branch).arg(changed));
    m_branchButton->setToolTip(
        QStringLiteral("Worktree at %1, based on %2")
            .arg(worktree->path, worktree->baseBranch.value_or(worktree->baseCommit.left(8))));
    // Blocks the whole menu during a run or another git action. The signals connected in the
    // constructor bring control back here when either ends.
    m_branchButton->setEnabled(!session.runner().isRunning() && !session.git().isPerformingGitAction());
    // The name and count may have changed the layout's size hint, so the button is resized to
    // match.
    m_branchButton->adjustSize();
}

// gitStateChanged also fires for changes that bring no new message, so the id of the last message
// shown keeps one message from opening several alerts.
void WorktreeToolbarControl::showAlertIfNeeded() {
    if (!m_session)
        return;
    const std::optional<WorktreeController::GitActionMessage>& message = m_session->git().gitActionMessage();
    if (!message || message->id == m_alertShownFor)
        return;
    // Recorded before the old alert is closed, because closing runs its finished handler. That
    // handler compares ids, finds the newer message in place and leaves it there.
    m_alertShownFor = message->id;
    if (m_alert)
        m_alert->close();
    auto* box =
        new QMessageBox(QMessageBox::Warning, message->title, message->message, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("gitActionAlert"));
    // The title and message are shown literally, so characters such as "<" in them are not read as
    // markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::Ok);
    // The extra advice names the branch and offers to apply its changes, so it needs a worktree as
    // well as conflicts.
    if (!message->mergeConflicts.isEmpty() && m_session->git().worktree())
        offerNextStepAfterConflicts(box, m_session->git().worktree()->branch);
    // Copied because message refers to the session's own value, which may be replaced or cleared
    // before the user closes the alert.
    const QUuid id = message->id;
    QPointer<AgentSession> session = m_session;
    connect(box, &QMessageBox::finished, this, [session, id] {
        // A newer message than the one this alert showed stays for its own alert.
        if (session && session->git().gitActionMessage() && session->git().gitActionMessage()->id == id)
            session->git().clearGitActionMessage();
    });
    m_alert = box;
    box->open();
}

// Adds an explanation and a second button to an alert that is not open yet. The button runs the
// same action as the Apply entry in the Branch menu.
void WorktreeToolbarControl::offerNextStepAfterConflicts(QMessageBox* box, const QString& branch) {
    // The merge was taken back, so nothing tells the user where to go from here but this alert.
    box->setInformativeText(
        QStringLiteral("Your checkout is as it was before the merge. To resolve the conflicts, apply the "
                       "branch's changes to your working copy, where the conflicting files get conflict "
                       "markers, then fix those files and commit; or run \u201cgit merge %1\u201d in your "
                       "checkout yourself.")
            .arg(branch));
    QPushButton* apply = box->addButton(QStringLiteral("Apply to Working Copy"), QMessageBox::ActionRole);
    apply->setObjectName(QStringLiteral("gitActionApplyInstead"));
    // An auto-default button in a dialog takes over Return when it gets the focus; with this off,
    // OK stays the default.
    apply->setAutoDefault(false);
    QPointer<WorktreeToolbarControl> self(this);
    connect(apply, &QAbstractButton::clicked, this, [self] {
        if (self)
            self->applyToWorkingCopy();
    });
}

// performGitAction receives the text for a failure and a callback that does the work on the
// worktree it is given. The callback captures the session and not this control, so it does not
// depend on the toolbar still being there.
void WorktreeToolbarControl::applyToWorkingCopy() {
    if (AgentSession* session = m_session)
        launch(session->git().performGitAction(
            QStringLiteral("Could not apply the changes"),
            [session](WorktreeSession w) { return session->git().applyWorktreeChanges(std::move(w)); }));
}

// Follows the same pattern as applyToWorkingCopy. If the resulting message lists merge conflicts,
// showAlertIfNeeded offers that other action as the next step.
void WorktreeToolbarControl::mergeIntoBase() {
    if (AgentSession* session = m_session)
        launch(
            session->git().performGitAction(QStringLiteral("Could not merge"), [session](WorktreeSession w) {
                return session->git().mergeWorktreeBranch(std::move(w));
            }));
}

void WorktreeToolbarControl::openPullRequest() {
    AgentSession* session = m_session;
    if (!session)
        return;
    // The lambda captures nothing and takes the session as a parameter on purpose: a coroutine
    // copies its parameters into its own frame, while captures would die with the temporary lambda
    // at the first suspension.
    launch([](QPointer<AgentSession> session) -> QCoro::Task<> {
        // Carries the address out of the push, since the action's callback hands it back only
        // through this pointer. Shared ownership keeps it alive for both the callback and this
        // coroutine.
        auto address = std::make_shared<std::optional<QString>>();
        AgentSession* target = session;
        const WorktreeController::WorktreeAction push = [target, address](WorktreeSession w) {
            return target->git().pushAndOpenPullRequest(std::move(w), address);
        };
        co_await target->git().performGitAction(QStringLiteral("Could not open a pull request"), push);
        // An address that was not filled in means there is no page to open, so the coroutine ends
        // quietly here.
        if (!*address)
            co_return;
        // The page comes from the remote's address: only a web page is handed to the browser.
        const QUrl url(**address);
        if (isWebAddress(url))
            UrlOpener::open(url);
        else
            qWarning("WorktreeToolbarControl: not opening a pull request address that is not a web page");
    }(session));
}

// Asks only, with Cancel as the answer to Return and Escape. Whether a run or git action is in the
// way is tested in discard, after the answer, because that can change while the question is open.
void WorktreeToolbarControl::askToDiscard() {
    if (!m_session || m_discardConfirmation)
        return;
    const QString branch = m_session->git().worktree() ? m_session->git().worktree()->branch : QString();
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Discard this branch?"),
                        QStringLiteral("The worktree folder and the branch %1 are deleted, including changes "
                                       "that were not applied or merged. This cannot be undone.")
                            .arg(branch),
                        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("discardConfirm"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* discard =
        box->addButton(QStringLiteral("Discard Branch and Worktree"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("confirmDiscard"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Only this button leads to the deletion; closing the box in another way runs just the handler
    // below.
    connect(discard, &QPushButton::clicked, this, &WorktreeToolbarControl::discard);
    // Resets the pointer at once, so confirmDiscard turns false without waiting for the closed box
    // to be deleted.
    connect(box, &QMessageBox::finished, this, [this] { m_discardConfirmation = nullptr; });
    m_discardConfirmation = box;
    box->open();
}

// Deletes the worktree if there still is one and nothing is busy, then refreshes the snapshots
// whether or not anything was deleted. As in openPullRequest, the session is passed as a parameter
// so that it lives in the coroutine's frame.
void WorktreeToolbarControl::discard() {
    AgentSession* session = m_session;
    if (!session)
        return;
    launch([](QPointer<AgentSession> session) -> QCoro::Task<> {
        // The session checks and sets its busy flag itself, in one step.
        if (session->git().worktree() && !session->runner().isRunning() &&
            !session->git().isPerformingGitAction()) {
            // Built before the wait, so the coroutine has its own object to work with even when
            // the session's worktree value is reset during the discard.
            const WorktreeSession worktree(*session->git().worktree(), session->dataDirectory());
            co_await session->git().discardWorktree(worktree);
            // The session may be destroyed during any co_await, which empties the guarded pointer,
            // so it is tested again before the next use.
            if (!session)
                co_return;
            co_await session->git().refreshWorktreeChangedFileCount();
        }
        if (session)
            co_await session->git().refreshProjectSnapshots();
    }(session));
}

} // namespace quorlai
