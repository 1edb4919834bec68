#pragma once

#include "chat/AttachmentItem.h"
#include "render/Symbols.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorlai {

class AppState;
class ChatComposer;
class ChatViewModel;
class ComposerTextView;
struct ThemePalette;

// The lower part of the chat: pending attachments, the input row (attach, editor, send or stop),
// the shortcut to this chat's instructions and the disclaimer. The draft and its files are the view
// model's composer; sending goes to the view model; the file chooser is the chat screen's.
class ComposerView : public QWidget {
    Q_OBJECT

public:
    static constexpr int minEditorHeight = 30;
    static constexpr int maxEditorHeight = 200;
    // The add-file and send buttons' symbols.
    static Symbols::Request addSymbol(const ThemePalette& palette);
    static Symbols::Request sendSymbol();

    ComposerView(ChatViewModel& viewModel, AppState& state, QWidget* parent = nullptr);

    ComposerTextView* editor() const { return m_editor; }
    QToolButton* attachButton() const { return m_attach; }
    QToolButton* sendButton() const { return m_send; }
    QToolButton* stopButton() const { return m_stop; }
    bool isSendDisabled() const;

Q_SIGNALS:
    // The attach button asks the screen for its file chooser.
    void attachRequested();

private:
    void updateAttachments();
    void updateState();
    void updateInstructionsShortcut();
    QWidget* imageChip(const AttachmentItem& item);
    QWidget* fileChip(const AttachmentItem& item);
    QWidget* removeButton(const AttachmentItem& item, QWidget* chip);

    ChatViewModel& m_viewModel;
    ChatComposer& m_composer;
    AppState& m_state;
    QWidget* m_panel;
    QVBoxLayout* m_panelLayout;
    QWidget* m_inputRow;
    QToolButton* m_attach;
    ComposerTextView* m_editor;
    QLabel* m_placeholder;
    QToolButton* m_send;
    QToolButton* m_stop;
    QToolButton* m_instructions;
};

} // namespace quorlai
