#pragma once

#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;

namespace quorlai {

class AgentSessionPane;
class StyledButton;
class SymbolButton;
class TintedBox;
class ToolbarOverflow;

// The row at the top of the pane: run status, model, custom agent, permission mode, command safety,
// worktree and checkpoints, project context, cloud hand-off, credits with the budget editor, pending
// changes and clearing the session.
class SessionToolbar : public QWidget {
    Q_OBJECT

public:
    SessionToolbar(AgentSessionPane& pane, QWidget* parent = nullptr);
    ~SessionToolbar() override;

    QString statusText() const;
    QString projectContextSummary() const;
    QComboBox* modelPicker() const { return m_model; }
    QComboBox* agentPicker() const { return m_agent; }
    QComboBox* permissionPicker() const { return m_permission; }
    QToolButton* sandboxMenu() const { return m_sandbox; }
    QFrame* budgetEditor() const { return m_budgetPopover; }
    QLineEdit* budgetField() const { return m_budgetField; }
    QFrame* projectContextPopover() const { return m_contextPopover; }
    ToolbarOverflow& overflow() const { return *m_overflow; }

private:
    void refreshStatus();
    void refreshModels();
    void refreshAgents();
    void refreshSession();
    void refreshCloud();
    void refreshProjectContext();
    void syncPopovers();

    AgentSessionPane& m_pane;
    TintedBox* m_statusChip;
    QLabel* m_statusText;
    QComboBox* m_model;
    QComboBox* m_agent;
    QComboBox* m_permission;
    QToolButton* m_sandbox;
    QLabel* m_noShell;
    SymbolButton* m_context;
    QLabel* m_contextCount;
    SymbolButton* m_cloud;
    SymbolButton* m_credits;
    StyledButton* m_changes;
    SymbolButton* m_clear;
    ToolbarOverflow* m_overflow = nullptr;
    QFrame* m_budgetPopover = nullptr;
    QLineEdit* m_budgetField = nullptr;
    QLabel* m_budgetError = nullptr;
    QFrame* m_contextPopover = nullptr;
    bool m_refreshing = false;
};

} // namespace quorlai
