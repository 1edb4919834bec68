#pragma once

#include "chat/Message.h"
#include "render/Symbols.h"

#include <QList>
#include <QWidget>
#include <optional>

class QLabel;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace quorlai {

class AppState;
class AttachmentImageStore;
class ChatViewModel;
class ChatViewState;
class StreamingMarkdownView;
class Spinner;
struct ThemePalette;

// One message of the chat: its bubble (attachments and text) and the footer under it (stopped and
// not-sent notes, length notice, copy, Retry, model badge, Regenerate and Continue). An answer's
// Markdown is kept parsed between updates, so a streaming reply only parses its last block again.
class MessageRowView : public QWidget {
    Q_OBJECT

public:
    MessageRowView(ChatViewModel& viewModel, AppState& state, ChatViewState& viewState,
                   AttachmentImageStore& images, QWidget* parent = nullptr);

    // The copy button's symbol, before and after a copy.
    static Symbols::Request copySymbol(const ThemePalette& palette, bool copied);

    // Shows `message` as the row at its place in `all`.
    void setMessage(const Message& message, const QList<Message>& all, bool sending);
    const Message& message() const { return m_message; }
    // The footer's rules again, for a change of the list or of the sending flag.
    void updateFooter(const QList<Message>& all, bool sending);

    StreamingMarkdownView* markdownView() const { return m_markdown; }
    QLabel* userText() const { return m_userText; }

    // The copy action of this row: the text to the clipboard and the check mark for 1.5 s.
    void copyMessage();

    static bool sameAttachments(const Message& a, const Message& b);

private:
    void build();
    void updateText();
    void updateAttachments();
    void updateCopyIcon();
    void updateBadge();
    enum class Action { regenerate, continues, retry };
    void showAction(QToolButton*& button, bool shown, Action action);
    enum class Note { stopped, notSent, limit };
    void showNote(QLabel*& label, bool shown, Note note);

    struct Footer {
        bool stopped = false;
        bool regenerate = false;
        bool limit = false;
        bool failed = false;
        bool retry = false;
        friend bool operator==(const Footer&, const Footer&) = default;
    };

    ChatViewModel& m_viewModel;
    AppState& m_state;
    ChatViewState& m_viewState;
    AttachmentImageStore& m_images;
    Message m_message;
    bool m_built = false;

    QHBoxLayout* m_bubbleLine = nullptr;
    QWidget* m_bubble = nullptr;
    QVBoxLayout* m_bubbleLayout = nullptr;
    QWidget* m_attachments = nullptr;
    QLabel* m_userText = nullptr;
    StreamingMarkdownView* m_markdown = nullptr;
    QWidget* m_progress = nullptr;
    QLabel* m_stopped = nullptr;
    QLabel* m_lengthNotice = nullptr;
    QVBoxLayout* m_footer = nullptr;
    QHBoxLayout* m_actionsRow = nullptr;
    QToolButton* m_copy = nullptr;
    QLabel* m_badge = nullptr;
    QToolButton* m_regenerate = nullptr;
    QToolButton* m_continue = nullptr;
    QLabel* m_notSent = nullptr;
    QToolButton* m_retry = nullptr;
    // What the footer and the copy button show now.
    std::optional<Footer> m_shownFooter;
    std::optional<bool> m_shownCopied;
};

} // namespace quorlai
