#pragma once

#include "chat/AIModel.h"
#include "chat/ReasoningEffort.h"

#include <QWidget>

class QComboBox;
class QStackedWidget;
class QToolButton;

namespace quorlai {

class AppState;
class ChatViewModel;

// The chat's toolbar: the model picker and the reasoning-effort menu on the left, the chat actions
// (instructions, clear chat, share chat) on the right. Choices go to the store, actions to the view model.
class ChatToolbar : public QWidget {
    Q_OBJECT

public:
    ChatToolbar(ChatViewModel& viewModel, AppState& state, QWidget* parent = nullptr);

    QComboBox* modelPicker() const { return m_picker; }
    QToolButton* effortMenu() const { return m_effort; }
    QWidget* chatActions() const { return m_actions; }
    QToolButton* instructionsButton() const { return m_instructions; }
    QToolButton* clearButton() const { return m_clear; }
    QToolButton* shareButton() const { return m_share; }

    // "✓ High — Deeper reasoning for complex problems."
    static QString effortItemTitle(ReasoningEffort level, ReasoningEffort current);

private:
    void updateModels();
    void updateEffort();
    void updateActions();

    ChatViewModel& m_viewModel;
    AppState& m_state;
    QComboBox* m_picker;
    QToolButton* m_effort;
    QWidget* m_actions;
    QToolButton* m_instructions;
    QStackedWidget* m_clearSlot;
    QToolButton* m_clear;
    QStackedWidget* m_shareSlot;
    QToolButton* m_share;
    bool m_filling = false;
};

} // namespace quorlai
