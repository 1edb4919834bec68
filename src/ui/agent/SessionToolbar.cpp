/*
 * Builds a session's row of controls: run status, pickers, command safety, and buttons for
 * context, cloud, credits, changes and clearing. Choices go out to the pane, the session's state
 * or the app's model selection, and the refresh methods read the values back when change signals
 * arrive, so the widgets own no settings. The constructor wires both directions, then runs the
 * refreshes once, because signals report just later changes. The two popovers follow flags on the
 * pane: a click changes a flag, and syncPopovers opens or closes the frame to match. The
 * destructor silences frames that are still open.
 */
#include "ui/agent/SessionToolbar.h"

#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/ProjectContext.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "app/AppState.h"
#include "app/ModelSelection.h"
#include "chat/ModelCatalog.h"
#include "cloud/CloudAvailability.h"
#include "render/Symbols.h"
#include "start/ThemeManager.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/agent/AgentStatusBadgeView.h"
#include "ui/agent/PaneWidgets.h"
#include "ui/kit/Alert.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/ToolbarOverflow.h"
#include "ui/kit/ToolbarPicker.h"
#include "ui/kit/WindowFit.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// Gives the colour that refreshStatus thins to 12 percent opacity for the chip's fill. The switch
// has no default label, so a compiler that checks enum switches can point out a badge added later;
// the return after it serves a value outside the named ones. Colours are fetched at each call,
// which lets the palette callback recolour the chip by running refreshStatus again.
QColor badgeTint(AgentStatusBadge badge) {
    switch (badge) {
    case AgentStatusBadge::running:
        return agentColors().textSecondary;
    case AgentStatusBadge::needsAttention:
        return agentColors().warning;
    case AgentStatusBadge::succeeded:
        return agentColors().success;
    case AgentStatusBadge::failed:
        return agentColors().error;
    case AgentStatusBadge::stopped:
        return agentColors().textTertiary;
    }
    return agentColors().textSecondary;
}

// Makes an empty box with the shared look; entries come from the caller or a refresh method. The
// width passed in is the upper limit, so a picker made with 170 ranges from 96 to 170 pixels.
QComboBox* picker(int width, const QString& name, const QString& accessibleName) {
    auto* box = new ToolbarPicker;
    box->setObjectName(name);
    // Up to its width, and narrower (its text cut short) where the pane leaves less room, rather than
    // pushed under its neighbours.
    box->setMinimumWidth(96);
    box->setMaximumWidth(width);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    box->setAccessibleName(accessibleName);
    box->setFont(interFont(AppFontWeights::regular, 12));
    // Reached with the Tab key but not focused by a click, so picking with the mouse does not take
    // the keyboard focus from another widget.
    box->setFocusPolicy(Qt::TabFocus);
    return box;
}

// Closes a popup frame's owner state when the frame goes away by any route.
class PopupFrame : public QFrame {
public:
    // Qt::Popup makes the frame a window of its own that closes on a click outside it, while the
    // parent still owns it and deletes it.
    PopupFrame(std::function<void()> onHide, QWidget* parent)
        : QFrame(parent, Qt::Popup), m_onHide(std::move(onHide)) {
        setFrameShape(QFrame::StyledPanel);
        QPalette p = palette();
        p.setColor(QPalette::Window, ThemeManager::currentPalette().backgroundSecondary);
        setPalette(p);
        setAutoFillBackground(true);
    }

    // Going away with its owner reports nothing.
    void disarm() { m_onHide = nullptr; }

protected:
    // Closing a widget hides it first, so a click outside, Escape and the close() in syncPopovers
    // all end here. The callback runs while the frame still exists, because WA_DeleteOnClose
    // defers the deletion until after the hide.
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (m_onHide)
            m_onHide();
    }

private:
    // Set by syncPopovers to a lambda that uses the toolbar and its pane, so it must not run once
    // the toolbar is being destroyed. Empty after disarm(), which is why hideEvent tests it.
    std::function<void()> m_onHide;
};

} // namespace

SessionToolbar::SessionToolbar(AgentSessionPane& pane, QWidget* parent) : QWidget(parent), m_pane(pane) {
    setObjectName(QStringLiteral("sessionToolbar"));
    AgentSession& session = m_pane.session();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);

    // 1. Run status.
    m_statusChip = new TintedBox(4);
    m_statusChip->setObjectName(QStringLiteral("statusChip"));
    m_statusChip->setAccessibleName(QStringLiteral("Run status"));
    auto* chip = new QHBoxLayout(m_statusChip);
    chip->setContentsMargins(8, 4, 8, 4);
    chip->setSpacing(4);
    if (const auto& factory = m_pane.parts().statusBadge) {
        // Both the factory and the widget it returns may be missing; the chip then shows its text
        // alone.
        if (QWidget* badge = factory(session, m_statusChip))
            chip->addWidget(badge);
    }
    m_statusText = paneLabel({}, interFont(AppFontWeights::regular, 12), agentColors().textSecondary);
    m_statusText->setObjectName(QStringLiteral("statusChipText"));
    chip->addWidget(m_statusText);
    row->addWidget(m_statusChip);

    // 2-4. Pickers.
    m_model = picker(170, QStringLiteral("agentModelPicker"), QStringLiteral("Select agent model"));
    m_model->setToolTip(
        QStringLiteral("Model the agent runs on. Only models that support tool calling are listed."));
    row->addWidget(m_model);
    m_agent = picker(150, QStringLiteral("customAgentPicker"), QStringLiteral("Select custom agent"));
    row->addWidget(m_agent);
    m_permission = picker(170, QStringLiteral("permissionModePicker"), QStringLiteral("Permission mode"));
    // The mode is stored as an int in the item's data: refreshSession finds the row by that number
    // and the activated handler casts it back. The order of the entries matters too, since
    // refreshSession uses the row to choose the matching help text.
    for (const auto& [mode, title] : {std::pair{AgentPermissionMode::ask, "Ask every time"},
                                      std::pair{AgentPermissionMode::acceptEdits, "Auto-accept edits"},
                                      std::pair{AgentPermissionMode::fullAuto, "Full auto"}})
        m_permission->addItem(QString::fromUtf8(title), int(mode));
    row->addWidget(m_permission);

    // 5-6. Command safety.
    m_sandbox = new QToolButton;
    m_sandbox->setObjectName(QStringLiteral("sandboxMenu"));
    m_sandbox->setAutoRaise(true);
    m_sandbox->setPopupMode(QToolButton::InstantPopup);
    m_sandbox->setAccessibleName(QStringLiteral("Command safety"));
    auto* menu = new QMenu(m_sandbox);
    QAction* sandboxCommands = menu->addAction(QStringLiteral("Sandbox commands"));
    sandboxCommands->setObjectName(QStringLiteral("sandboxCommands"));
    QAction* allowNetwork = menu->addAction(QStringLiteral("Allow network"));
    allowNetwork->setObjectName(QStringLiteral("sandboxAllowNetwork"));
    menu->addSeparator();
    QAction* assisted = menu->addAction(QStringLiteral("Auto-approve read-only commands"));
    assisted->setObjectName(QStringLiteral("assistedApprovals"));
    // An action emits toggled only when it is checkable, and the three connections further down
    // depend on that signal.
    for (QAction* action : {sandboxCommands, allowNetwork, assisted})
        action->setCheckable(true);
    m_sandbox->setMenu(menu);
    row->addWidget(m_sandbox);
    m_noShell = paneLabel(QStringLiteral("⚠ No shell"), interFont(AppFontWeights::regular, 11),
                          agentColors().warning);
    m_noShell->setObjectName(QStringLiteral("noShellLabel"));
    m_noShell->setToolTip(
        QStringLiteral("This build cannot run commands, so the agent cannot run tests or builds."));
    row->addWidget(m_noShell);

    // 7. Worktree.
    QWidget* worktree = nullptr;
    // The pointer outlives this block: it stays null without a factory or a control, and the
    // overflow list and the branch rule below both test it.
    if (const auto& factory = m_pane.parts().worktreeControl) {
        if ((worktree = factory(session, this)))
            row->addWidget(worktree);
    }
    // The stretch takes up the spare width, so what is added before it sits on the left and what
    // follows sits on the right.
    row->addStretch(1);

    // 9. Project context.
    m_context = new SymbolButton(QStringLiteral("doc.text.magnifyingglass"), 14);
    m_context->setObjectName(QStringLiteral("projectContextButton"));
    m_context->setTextFont(monospaceFont(12));
    m_context->setToolTip(
        QStringLiteral("Instructions, skills, agents, hooks and MCP servers loaded for this session"));
    m_context->setAccessibleName(QStringLiteral("Project context"));
    row->addWidget(m_context);
    m_contextCount = nullptr;

    // 10. Checkpoints.
    QWidget* checkpoints = nullptr;
    if (const auto& factory = m_pane.parts().checkpointsButton) {
        if ((checkpoints = factory(session, this)))
            row->addWidget(checkpoints);
    }

    // 11. Cloud hand-off.
    m_cloud = new SymbolButton(QStringLiteral("icloud.and.arrow.up"), 14);
    m_cloud->setObjectName(QStringLiteral("sendToCloud"));
    setHelp(m_cloud,
            QStringLiteral(
                "Start a cloud task from this session's last prompt, on this project's GitHub repository"),
            QStringLiteral("Send to cloud"));
    row->addWidget(m_cloud);

    // 12. Credits.
    m_credits = new SymbolButton(QStringLiteral("gauge.medium"), 12);
    m_credits->setObjectName(QStringLiteral("creditsButton"));
    m_credits->setTextFont(monospaceFont(12));
    setHelp(m_credits,
            QStringLiteral("Credits spent on this session, and with a ceiling, what this run has spent "
                           "of it. Click to set a ceiling."));
    row->addWidget(m_credits);

    // 13. Changes.
    m_changes = new StyledButton(QString(), StyledButton::Style::secondary);
    m_changes->setObjectName(QStringLiteral("changesButton"));
    row->addWidget(m_changes);

    // 14. Clear.
    m_clear = new SymbolButton(QStringLiteral("arrow.counterclockwise"), 14);
    m_clear->setObjectName(QStringLiteral("clearSession"));
    setHelp(m_clear, QStringLiteral("Clear this session and start over"), QStringLiteral("Clear session"));
    row->addWidget(m_clear);

    // A narrow pane moves the controls on the right into a "More" menu, the least used first.
    m_overflow = new ToolbarOverflow(this, row);
    // The casts give the list one element type. Position decides what leaves the row first: the
    // cloud button goes before the others and the changes button last. Checkpoints and worktree
    // can be null and are skipped. The status chip, the three pickers and the "No shell" label are
    // not handed over, so they stay in the row.
    for (QWidget* item : {static_cast<QWidget*>(m_cloud), checkpoints, static_cast<QWidget*>(m_context),
                          static_cast<QWidget*>(m_clear), worktree, static_cast<QWidget*>(m_sandbox),
                          static_cast<QWidget*>(m_credits), static_cast<QWidget*>(m_changes)}) {
        if (item)
            m_overflow->addItem(item);
    }
    // On a branch, its menu is the only way to merge or hand the work back: it stays while anything can go.
    if (worktree) {
        auto keepBranch = [this, worktree, &session] {
            m_overflow->setKept(worktree, session.git().worktree().has_value());
        };
        // The control itself is the context object, so the connection ends when it is destroyed.
        // The direct call after it covers a session that already has a worktree when the toolbar
        // is built, for which no signal would come.
        connect(&session.git(), &WorktreeController::worktreeChanged, worktree, keepBranch);
        keepBranch();
    }

    // Choices go to their owners.
    connect(m_model, &QComboBox::activated, this, [this](int index) {
        m_pane.appState().models().selectAgentModel(m_model->itemData(index).toString());
    });
    // QComboBox emits activated for a choice made by the user and not for setCurrentIndex, so the
    // refresh methods can move the index of these three pickers without writing a choice back to
    // its owner.
    connect(m_agent, &QComboBox::activated, this,
            [this](int index) { m_pane.chooseAgent(m_agent->itemData(index).toString()); });
    connect(m_permission, &QComboBox::activated, this, [this](int index) {
        m_pane.session().state().setPermissionMode(
            AgentPermissionMode(m_permission->itemData(index).toInt()));
    });
    // Unlike activated on the pickers, toggled also fires when code calls setChecked, so
    // refreshSwitches has to block these actions while it updates them. With the session as
    // context object, the connections end if it is destroyed before the menu.
    connect(sandboxCommands, &QAction::toggled, &session,
            [&session](bool on) { session.state().setSandboxCommands(on); });
    connect(allowNetwork, &QAction::toggled, &session,
            [&session](bool on) { session.state().setSandboxAllowNetwork(on); });
    connect(assisted, &QAction::toggled, &session,
            [&session](bool on) { session.state().setAssistedApprovals(on); });
    // The click just flips the flag on the pane; the popover itself is opened or closed by
    // syncPopovers when viewStateChanged arrives.
    connect(m_context, &QAbstractButton::clicked, this,
            [this] { m_pane.setShowProjectContext(!m_pane.showProjectContext()); });
    connect(m_cloud, &QAbstractButton::clicked, this, [this] { m_pane.startCloudTask(); });
    connect(m_credits, &QAbstractButton::clicked, this, [this] { m_pane.editBudget(); });
    connect(m_changes, &QAbstractButton::clicked, this, [this] { m_pane.setShowDiffReview(true); });
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_pane.confirmClear(); });

    // Copies the session's switches into the menu and restyles its button. The blockers last to
    // the end of the lambda; without them each setChecked that changes a value would emit toggled
    // and call the session's setter again from inside a refresh.
    auto refreshSwitches = [this, sandboxCommands, allowNetwork, assisted] {
        const AgentSession& s = m_pane.session();
        const QSignalBlocker b1(sandboxCommands), b2(allowNetwork), b3(assisted);
        sandboxCommands->setChecked(s.state().sandboxCommands());
        allowNetwork->setChecked(s.state().sandboxAllowNetwork());
        // Network access is a setting of the sandbox, so it can be changed only while the sandbox
        // is on. Its tick is still shown when disabled, because the stored value is kept.
        allowNetwork->setEnabled(s.state().sandboxCommands());
        assisted->setChecked(s.state().assistedApprovals());
        const bool on = s.state().sandboxCommands();
        // With the sandbox off, the button changes both its symbol and its colour, so the state
        // can be read without opening the menu.
        m_sandbox->setIcon(QIcon(QPixmap::fromImage(
            Symbols::image(on ? QStringLiteral("lock.shield") : QStringLiteral("shield.slash"),
                           on ? agentColors().textSecondary : agentColors().warning, 14))));
        m_sandbox->setAccessibleDescription(on ? QStringLiteral("Sandbox on")
                                               : QStringLiteral("Sandbox off"));
        // The conditional covers the whole joined sentence. With the sandbox on and network off
        // the tip ends in "package caches; network is blocked."; with network allowed it ends in
        // "package caches."; with the sandbox off the other text stands alone.
        m_sandbox->setToolTip(
            on ? QStringLiteral(
                     "Commands and hooks can only write to the project, temp folders and package caches") +
                     (s.state().sandboxAllowNetwork() ? QString() : QStringLiteral("; network is blocked")) +
                     u'.'
               : QStringLiteral("Commands and hooks run without the sandbox."));
    };
    connect(&session.state(), &SessionState::switchesChanged, this, refreshSwitches);
    refreshSwitches();
    // The chips, the sandbox symbol and the context button keep the colours they were given.
    followPalette(this, [this, refreshSwitches] {
        refreshSwitches();
        refreshStatus();
        refreshProjectContext();
    });

    // The chip depends on three sources: the session's status, the runner's state and step, and
    // the approvals that are waiting. Each has its own signal, and refreshStatus reads them afresh
    // instead of taking values from the signal.
    connect(&session, &AgentSession::statusChanged, this, &SessionToolbar::refreshStatus);
    for (auto signal : {&AgentRunLoop::isRunningChanged, &AgentRunLoop::currentStepChanged})
        connect(&session.runner(), signal, this, &SessionToolbar::refreshStatus);
    connect(&session.approvals(), &ApprovalQueue::pendingChanged, this, &SessionToolbar::refreshStatus);
    for (auto signal : {&AgentRunLoop::isRunningChanged, &AgentRunLoop::runCostChanged,
                        &AgentRunLoop::budgetCreditsChanged})
        connect(&session.runner(), signal, this, &SessionToolbar::refreshSession);
    connect(&session.state(), &SessionState::permissionModeChanged, this, &SessionToolbar::refreshSession);
    connect(&session.git(), &WorktreeController::pendingEditsChanged, this, &SessionToolbar::refreshSession);
    connect(&session.project(), &ProjectContext::projectConfigChanged, this, &SessionToolbar::refreshAgents);
    connect(&session.project(), &ProjectContext::selectedAgentNameChanged, this,
            &SessionToolbar::refreshAgents);
    // Starting or ending a run also reaches refreshAgents, refreshModels and refreshSession,
    // because the agent picker, the model picker and the clear button are locked during a run. The
    // permission picker is not, so the mode can change while the agent works.
    connect(&session.runner(), &AgentRunLoop::isRunningChanged, this, &SessionToolbar::refreshAgents);
    connect(&session.project(), &ProjectContext::projectConfigChanged, this,
            &SessionToolbar::refreshProjectContext);
    connect(&m_pane.appState().models(), &ModelSelection::modelCatalogChanged, this,
            &SessionToolbar::refreshModels);
    connect(&m_pane.appState().models(), &ModelSelection::disabledModelIdsChanged, this,
            &SessionToolbar::refreshModels);
    connect(&m_pane.appState().models(), &ModelSelection::selectedAgentModelIdChanged, this,
            &SessionToolbar::refreshModels);
    connect(&session.runner(), &AgentRunLoop::isRunningChanged, this, &SessionToolbar::refreshModels);
    // The availability service is optional: without it there is nothing to listen to, and
    // refreshCloud keeps the button hidden.
    if (CloudAvailability* cloud = m_pane.cloudAvailability())
        connect(cloud, &CloudAvailability::stateChanged, this, &SessionToolbar::refreshCloud);
    connect(&m_pane, &AgentSessionPane::viewStateChanged, this, &SessionToolbar::syncPopovers);

    // Looked up once, when the toolbar is built, so a tool registered later does not change the
    // row. Exactly one of the two is shown: the safety menu if commands can run, the warning label
    // if they cannot.
    const bool hasShell = session.registry().tool(QStringLiteral("run_command")) != nullptr;
    m_sandbox->setVisible(hasShell);
    m_noShell->setVisible(!hasShell);
    refreshStatus();
    refreshModels();
    refreshAgents();
    refreshSession();
    refreshCloud();
    refreshProjectContext();
}

// The frames are children of the toolbar and are deleted after this body, when the pane may no
// longer be fit to call, so their callbacks are dropped first. The cast holds because syncPopovers
// stores nothing but PopupFrame objects in these two pointers. A frame that was already closed has
// left its pointer null.
SessionToolbar::~SessionToolbar() {
    for (QFrame* popover : {m_budgetPopover, m_contextPopover}) {
        if (popover)
            static_cast<PopupFrame*>(popover)->disarm();
    }
}

// refreshStatus leaves the old text in the label when it hides the chip, so the hidden chip has to
// be checked first. isHidden() looks at the chip's own setting, so the text is also returned while
// the window around it is not on screen.
QString SessionToolbar::statusText() const {
    return m_statusChip->isHidden() ? QString() : m_statusText->text();
}

void SessionToolbar::refreshStatus() {
    const AgentSession& session = m_pane.session();
    const auto badge = session.statusBadge();
    m_statusChip->setVisible(badge.has_value());
    if (!badge)
        return;
    // A run shows its progress, for example "Step 3"; otherwise the badge's own label is used. The
    // accessible description set below stays the badge's label in both cases.
    m_statusText->setText(session.runner().isRunning()
                              ? QStringLiteral("Step ") + QString::number(session.runner().currentStep())
                              : AgentStatusBadgeView::accessibilityLabel(*badge));
    // The pickers beside it narrow first: the status is read in full.
    m_statusText->setMinimumWidth(m_statusText->sizeHint().width());
    m_statusChip->setFill(withOpacity(badgeTint(*badge), 0.12));
    m_statusChip->setAccessibleDescription(AgentStatusBadgeView::accessibilityLabel(*badge));
}

// Refills the picker from the models available now. The blocker keeps the box from announcing
// index changes while it is cleared and half filled.
void SessionToolbar::refreshModels() {
    const AppState& state = m_pane.appState();
    const QSignalBlocker blocker(m_model);
    m_model->clear();
    const std::vector<AIModel> models = state.models().availableModels();
    // The data of an entry is the model's modelId where it has one and its id otherwise. The same
    // value is passed to selectAgentModel on a choice and compared with the selected id below.
    for (const AIModel& model : models)
        m_model->addItem(model.name, model.modelId.value_or(model.id));
    // With no models available, one entry is made from the selected id, so the box still names the
    // current choice and the search below finds it at row 0.
    if (models.empty())
        m_model->addItem(modelDisplayName(state.models().selectedAgentModelId(), {}),
                         state.models().selectedAgentModelId());
    // findData gives -1 for an id that is not listed, which would leave the box blank; qMax turns
    // that into the first row. This moves the display alone and does not select a model.
    m_model->setCurrentIndex(qMax(0, m_model->findData(state.models().selectedAgentModelId())));
    m_model->setEnabled(!m_pane.session().runner().isRunning());
}

void SessionToolbar::refreshAgents() {
    const AgentSession& session = m_pane.session();
    const auto& agents = session.project().projectConfig().agents;
    const QSignalBlocker blocker(m_agent);
    m_agent->clear();
    // This entry's data is the same QString() that stands in below for a session with no chosen
    // agent, so such a session lands on row 0. A name that has disappeared from the project's
    // configuration ends there too, through qMax.
    m_agent->addItem(QStringLiteral("Default agent"), QString());
    for (const CustomAgent& agent : agents)
        m_agent->addItem(agent.name, agent.name);
    // A project without custom agents has nothing to choose from, so the picker is left out of the
    // row.
    m_agent->setVisible(!agents.empty());
    m_agent->setCurrentIndex(
        qMax(0, m_agent->findData(session.project().selectedAgentName().value_or(QString()))));
    m_agent->setEnabled(!session.runner().isRunning());
    const auto chosen = session.project().projectConfig().agent(session.project().selectedAgentName());
    // The chosen agent's own description serves as the tip; the general text is used when no agent
    // matches or the agent has no description.
    m_agent->setToolTip(chosen && chosen->description
                            ? plainToolTip(*chosen->description)
                            : QStringLiteral("Run as one of the project's custom agents."));
}

// Updates what depends on the run's cost, the permission mode and the pending edits. The help
// texts are listed in the order in which the constructor adds the modes, and a new mode needs an
// entry in both places.
void SessionToolbar::refreshSession() {
    const AgentSession& session = m_pane.session();
    static const char* const helps[] = {"Confirm each file change and command.",
                                        "Apply file changes automatically, confirm commands.",
                                        "Run everything without confirmation."};
    const int mode = int(session.state().permissionMode());
    {
        const QSignalBlocker blocker(m_permission);
        m_permission->setCurrentIndex(m_permission->findData(mode));
    }
    // A mode that is not in the picker gives row -1, and qBound keeps the index within the three
    // texts.
    m_permission->setToolTip(QString::fromUtf8(helps[qBound(0, m_permission->currentIndex(), 2)]));
    // The ceiling is per run: it is set beside what this run has spent, not the session's total.
    QString credits = QString::asprintf("%.2f credits", session.runner().runCost());
    // With a session cost of 1.5, a ceiling of 5 and 0.75 spent in this run, the button reads
    // "1.50 credits · run 0.75 / 5". The ceiling is written in its shortest form, so it carries no
    // padding zeros. Without a ceiling the text stops after "credits".
    if (const auto budget = session.runner().budgetCredits())
        credits += QStringLiteral(" \u00b7 run ") +
                   QString::asprintf("%.2f", session.runner().spentThisRun()) + QStringLiteral(" / ") +
                   QString::number(*budget, 'g', QLocale::FloatingPointShortest);
    m_credits->setText(credits);
    m_credits->updateGeometry();
    const auto edits = session.git().pendingEdits().size();
    // Hidden at zero edits, so "0 changed" is set on the button but not seen.
    m_changes->setVisible(edits > 0);
    m_changes->setText(QString::number(edits) + QStringLiteral(" changed"));
    m_changes->updateGeometry();
    m_clear->setEnabled(!session.runner().isRunning());
}

void SessionToolbar::refreshCloud() {
    CloudAvailability* cloud = m_pane.cloudAvailability();
    m_cloud->setVisible(cloud && cloud->state() == CloudAvailability::State::available);
}

// Joins the parts that apply into one line for screen readers. Two files and three skills with no
// servers give "2 instruction files, 3 skills". The file count is present even at zero, while
// empty skills and servers are left out.
QString SessionToolbar::projectContextSummary() const {
    const AgentSession& session = m_pane.session();
    const ProjectConfig& config = session.project().projectConfig();
    const auto files = config.instructions.includedFiles().size();
    QStringList parts{QString::number(files) + QStringLiteral(" instruction file") +
                      (files == 1 ? QString() : QStringLiteral("s"))};
    if (!config.skills.empty())
        parts << QString::number(config.skills.size()) + QStringLiteral(" skills");
    if (!config.mcpServers.empty())
        parts << QString::number(config.mcpServers.size()) + QStringLiteral(" MCP servers");
    if (session.project().needsProjectTrust())
        parts << QStringLiteral("hooks and servers need trust");
    return parts.join(QStringLiteral(", "));
}

// Until the project is trusted the button shows a warning shield in place of the document symbol.
// The number beside it counts instruction files alone and disappears at zero; the summary in the
// accessible description carries the rest.
void SessionToolbar::refreshProjectContext() {
    const AgentSession& session = m_pane.session();
    const bool trust = session.project().needsProjectTrust();
    const auto files = session.project().projectConfig().instructions.includedFiles().size();
    m_context->setSymbol(trust ? QStringLiteral("exclamationmark.shield")
                               : QStringLiteral("doc.text.magnifyingglass"));
    m_context->setColor(trust ? agentColors().warning : agentColors().textSecondary);
    m_context->setText(files > 0 ? QString::number(files) : QString());
    m_context->updateGeometry();
    m_context->setAccessibleDescription(projectContextSummary());
}

// Brings both popovers in line with the pane's flags. Each branch compares the flag with the
// stored pointer and acts only where they differ, so repeated calls change nothing and a call made
// from inside a hide callback is harmless.
void SessionToolbar::syncPopovers() {
    // The budget editor.
    if (m_pane.showBudgetEditor() && !m_budgetPopover) {
        m_budgetPopover = new PopupFrame(
            [this] {
                // The pointer is cleared before the pane is told, because the setter may lead back
                // into syncPopovers. After a click outside, that inner call finds no frame and a
                // false flag, so it neither closes the frame again nor opens a new one.
                m_budgetPopover = nullptr;
                m_pane.setShowBudgetEditor(false);
            },
            this);
        QFrame* popover = m_budgetPopover;
        popover->setObjectName(QStringLiteral("budgetEditor"));
        // Each opening builds a new frame and closing deletes it with its contents, so
        // m_budgetField and m_budgetError are usable only while the editor is open.
        popover->setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(popover);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(8);
        column->addWidget(paneLabel(QStringLiteral("Stop the run after"),
                                    interFont(AppFontWeights::medium, 13), agentColors().textPrimary));
        auto* line = new QHBoxLayout;
        m_budgetField = new FormTextField(QStringLiteral("No limit"));
        m_budgetField->setObjectName(QStringLiteral("budgetField"));
        m_budgetField->setFixedWidth(90);
        m_budgetField->setText(m_pane.budgetText());
        line->addWidget(m_budgetField);
        line->addWidget(paneLabel(QStringLiteral("credits"), interFont(AppFontWeights::regular, 12),
                                  agentColors().textSecondary));
        line->addStretch(1);
        column->addLayout(line);
        QLabel* hint = paneLabel(QStringLiteral("Checked before each step. Leave blank for no ceiling."),
                                 interFont(AppFontWeights::regular, 11), agentColors().textTertiary);
        hint->setWordWrap(true);
        hint->setFixedWidth(220);
        column->addWidget(hint);
        m_budgetError = paneLabel({}, interFont(AppFontWeights::regular, 11), agentColors().error);
        m_budgetError->setObjectName(QStringLiteral("budgetError"));
        m_budgetError->setWordWrap(true);
        m_budgetError->setFixedWidth(220);
        m_budgetError->hide();
        column->addWidget(m_budgetError);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* set = new StyledButton(QStringLiteral("Set"), StyledButton::Style::primary);
        set->setObjectName(QStringLiteral("budgetSet"));
        buttons->addWidget(set);
        column->addLayout(buttons);
        // textEdited reports typing and not setText, so filling the field above does not write
        // back to the pane. The pane holds the draft, and saveBudget is called without arguments.
        connect(m_budgetField, &QLineEdit::textEdited, this,
                [this](const QString& text) { m_pane.setBudgetText(text); });
        connect(set, &QAbstractButton::clicked, this, [this] {
            // A returned message means the input was refused: it is shown and the frame grows to
            // fit it. Without a message nothing is done here, and the frame closes once the pane's
            // flag is false and viewStateChanged arrives.
            if (const auto message = m_pane.saveBudget()) {
                m_budgetError->setText(*message);
                m_budgetError->show();
                m_budgetPopover->adjustSize();
            }
        });
        // The credits button may have moved into the "More" menu, so the overflow is asked which
        // widget to open beside. This comes after the contents are in place, so the frame's size
        // is known, and before the focus is set.
        popUpWithinWindow(popover, m_overflow->anchorFor(m_credits));
        m_budgetField->setFocus();
    } else if (!m_pane.showBudgetEditor() && m_budgetPopover) {
        // close() runs the hide callback before it returns, so the member is emptied first and the
        // local copy keeps the frame reachable.
        QFrame* popover = std::exchange(m_budgetPopover, nullptr);
        popover->close();
    }

    // The project context popover.
    if (m_pane.showProjectContext() && !m_contextPopover) {
        const auto& factory = m_pane.parts().projectContextPopover;
        // The content is made before the frame, so a missing factory or a null result leaves no
        // empty popup behind.
        QWidget* content = factory ? factory(
                                         m_pane.session(), [this] { m_pane.reviewTrust(); }, nullptr)
                                   : nullptr;
        if (!content) {
            // The flag goes back to false because the context button toggles it: left at true, the
            // next click would only switch it off instead of trying to open the popover again.
            m_pane.setShowProjectContext(false);
            return;
        }
        m_contextPopover = new PopupFrame(
            [this] {
                m_contextPopover = nullptr;
                m_pane.setShowProjectContext(false);
            },
            this);
        m_contextPopover->setObjectName(QStringLiteral("projectContextPopover"));
        m_contextPopover->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(m_contextPopover);
        layout->setContentsMargins(0, 0, 0, 0);
        // The content was created without a parent; adding it to the layout makes it a child of
        // the frame, which deletes it on closing.
        layout->addWidget(content);
        popUpWithinWindow(m_contextPopover, m_overflow->anchorFor(m_context));
    } else if (!m_pane.showProjectContext() && m_contextPopover) {
        QFrame* popover = std::exchange(m_contextPopover, nullptr);
        popover->close();
    }
}

} // namespace quorlai
