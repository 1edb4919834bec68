#pragma once

#include "agent/history/SnapshotStore.h"

#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>
#include <QUuid>
#include <QWidget>
#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;

class QVBoxLayout;

namespace quorlai {

class AgentSession;
class ElidedLabel;

// One process-wide formatter for checkpoint dates: the short date and the time with seconds, in the
// user's locale and time zone.
QString checkpointDateText(const QDateTime& timestamp);

// The checkpoints of the session's project folder, newest first, each with a Restore button that
// asks before it restores.
class CheckpointsPopover : public QFrame {
    Q_OBJECT

public:
    explicit CheckpointsPopover(AgentSession& session, QWidget* parent = nullptr);

    const std::optional<ProjectSnapshot>& pendingRestore() const { return m_pendingRestore; }
    // Asks to restore the checkpoint (what a row's Restore button does).
    void requestRestore(const ProjectSnapshot& snapshot);
    // The open confirmation, if any.
    QMessageBox* confirmation() const { return m_confirmation; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    void updateEnabled();

    QPointer<AgentSession> m_session;
    std::optional<ProjectSnapshot> m_pendingRestore;
    QList<ProjectSnapshot> m_shown;
    bool m_builtOnce = false;
    QVBoxLayout* m_body = nullptr;
    QWidget* m_list = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

// The toolbar button that opens the checkpoints popover.
class CheckpointsButton : public QToolButton {
    Q_OBJECT

public:
    explicit CheckpointsButton(AgentSession& session, QWidget* parent = nullptr);

    bool isPopoverShown() const { return m_popover != nullptr; }
    CheckpointsPopover* popover() const { return m_popover; }
    void togglePopover();

private:
    AgentSession& m_session;
    QPointer<CheckpointsPopover> m_popover;
};

// The toolbar control for a session's worktree: the "Separate branch" switch before the session has a
// worktree, the Branch menu after; it also shows the session's git outcome messages as alerts.
class WorktreeToolbarControl : public QWidget {
    Q_OBJECT

public:
    enum class Face { none, checkbox, branchMenu };

    explicit WorktreeToolbarControl(AgentSession& session, QWidget* parent = nullptr);

    Face face() const { return m_face; }
    QMenu* branchMenu() const { return m_menu; }
    QMessageBox* alert() const { return m_alert; }
    QMessageBox* discardConfirmation() const { return m_discardConfirmation; }
    bool confirmDiscard() const { return m_discardConfirmation != nullptr; }

    void applyToWorkingCopy();
    void mergeIntoBase();
    void openPullRequest();
    void askToDiscard();
    void discard();

private:
    void refreshFace();
    void showAlertIfNeeded();
    void offerNextStepAfterConflicts(QMessageBox* box, const QString& branch);

    QPointer<AgentSession> m_session;
    Face m_face = Face::none;
    QCheckBox* m_checkbox = nullptr;
    QWidget* m_branchButton = nullptr;
    ElidedLabel* m_branchName = nullptr;
    QLabel* m_changedCount = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_mergeAction = nullptr;
    QPointer<QMessageBox> m_alert;
    QUuid m_alertShownFor;
    QPointer<QMessageBox> m_discardConfirmation;
};

} // namespace quorlai
