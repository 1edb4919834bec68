#pragma once

#include "render/Symbols.h"
#include "ui/chat/ChatSheets.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QLabel;
class QToolButton;
class QMimeData;
class QVariantAnimation;
class QVBoxLayout;

namespace quorlai {

class AppState;
class AttachmentImageStore;
class ChatToolbar;
class ChatViewModel;
class ChatViewState;
class ComposerView;
class MessageListView;
class MessageRowView;
struct Message;
class ThemeManager;
struct ThemePalette;

// The chat surface: the toolbar, the open conversation as a scrolling list whose reply streams in,
// a thinking row, the error banner and the composer. Files can be dropped anywhere on it. It owns no
// chat data: it shows the view model's and the store's state and forwards every action to them.
class ChatView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxColumnWidth = 1024;

    // `images` holds the pictures of the conversation's attachments.
    ChatView(ChatViewModel& viewModel, AppState& state, ThemeManager& theme, AttachmentImageStore& images,
             QWidget* parent = nullptr);
    ~ChatView() override;

    // The symbols an empty chat shows first: the composer's add and send buttons, the welcome's copy
    // button, the model picker's chevron.
    static QList<Symbols::Request> firstSymbols(const ThemePalette& palette);

    ChatViewState& viewState() const { return *m_viewState; }
    ChatToolbar* toolbar() const { return m_toolbar; }
    ComposerView* composer() const { return m_composer; }
    // The conversation's rows; only those near the viewport are built.
    MessageListView* messageList() const { return m_list; }
    QWidget* thinkingRow() const { return m_thinking; }
    QWidget* errorBanner() const { return m_banner; }
    // Shown in place of the rows when the conversation failed to load.
    QWidget* loadErrorView() const { return m_loadErrorView; }
    QWidget* dropOverlay() const { return m_overlay; }
    ShareLinkSheet* shareSheet() const { return m_shareSheet; }
    ChatInstructionsSheet* instructionsSheet() const { return m_instructionsSheet; }
    QMessageBox* deleteAlert() const { return m_deleteAlert; }
    // The rows built now, in order, and the one of a message if it is built.
    QList<MessageRowView*> rows() const;
    MessageRowView* row(const QString& messageId) const;
    bool isDropTargeted() const { return m_isDropTargeted; }

    // Files from the chooser or a drop: the local files, in order, go to the view model in one call;
    // false when none of the addresses is a local file.
    bool attachFiles(const QList<QUrl>& urls);
    void openFileChooser();
    // What a drop brings: its local files are attached; false (the drop is refused) without any.
    bool handleDrop(const QMimeData& data);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildContent();
    QWidget* buildThinkingRow(QWidget* parent);
    QWidget* buildBanner(QWidget* parent);
    void syncRows();
    void followConversation(const QList<Message>& messages);
    void updateThinking();
    void updateBanner();
    void updateLoadError();
    void setDropTargeted(bool targeted);
    void scrollToBottom(int durationMs, QWidget* target = nullptr);
    void jumpToBottom();
    void presentDeleteAlert();
    void presentShareSheet();
    void presentInstructionsSheet();
    void updateShareSheet();
    void updateInstructionsSheet();

    ChatViewModel& m_viewModel;
    AppState& m_state;
    ThemeManager& m_theme;
    AttachmentImageStore& m_images;
    ChatViewState* m_viewState;
    bool m_appeared = false;
    qsizetype m_lastCount = 0;
    QString m_lastFirstId;
    QString m_lastText;
    bool m_isDropTargeted = false;

    QWidget* m_content = nullptr;
    ChatToolbar* m_toolbar = nullptr;
    MessageListView* m_list = nullptr;
    QWidget* m_thinking = nullptr;
    QWidget* m_banner = nullptr;
    QToolButton* m_bannerDismiss = nullptr;
    QLabel* m_bannerText = nullptr;
    QWidget* m_loadErrorView = nullptr;
    QVBoxLayout* m_loadErrorLayout = nullptr;
    ComposerView* m_composer = nullptr;
    QWidget* m_overlay = nullptr;
    QVariantAnimation* m_scrollAnimation = nullptr;
    QPointer<QMessageBox> m_deleteAlert;
    QPointer<ShareLinkSheet> m_shareSheet;
    QPointer<ChatInstructionsSheet> m_instructionsSheet;
};

} // namespace quorlai
