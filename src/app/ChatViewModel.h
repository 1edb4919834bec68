#pragma once

#include "api/APIClient.h"
#include "app/ChatComposer.h"
#include "app/ChatDeletion.h"
#include "app/ChatInstructions.h"
#include "app/ChatSend.h"
#include "app/ChatSharing.h"
#include "app/ConversationModel.h"
#include "app/Published.h"
#include "app/SendEndings.h"
#include "chat/ChatService.h"
#include "chat/StreamHandler.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace quorlai {

class AnalyticsEvent;
class AppState;

// The one open chat conversation: loading it, sending into it and following a streamed reply. Its rows
// are a list model; the draft, the share link, the instructions and deleting are parts of their own that
// it owns and hands to the screens. Lives on the GUI thread.
//
// Everything acts on the conversation on screen (`loadedConversationId`); a conversation chosen while a
// reply streams is shown once that reply ends, and results that come back for a conversation no longer
// on screen leave the screen alone.
class ChatViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(int focusRequest READ focusRequest NOTIFY focusRequestChanged)
    Q_PROPERTY(QString loadError READ loadErrorText NOTIFY loadErrorChanged)

public:
    using PendingFile = ChatComposer::PendingFile;

    static constexpr auto continuePrompt =
        "Continue from exactly where you stopped. Do not repeat any part of what you have already written.";
    static constexpr auto emptyReplyText = "The AI did not generate a response. Please try again.";
    static constexpr auto notLoadedMessage =
        "This chat has not loaded, so nothing was sent. Retry it, or start a new chat.";
    static constexpr auto unavailableMessage = "It may have been deleted, or the link is wrong.";
    static constexpr auto stillLoadingMessage = "This chat is still loading. Send again once it shows.";

    // Why the conversation chosen did not load; `missing` when the service does not have it.
    struct LoadError {
        QString message;
        bool missing = false;
        bool operator==(const LoadError&) const = default;
    };

    using Track = std::function<void(const AnalyticsEvent& event)>;
    // `track` reports the chat's product events (none: not reported).
    ChatViewModel(APIClient& api, QString webBaseURL, Track track = {}, QObject* parent = nullptr);
    ~ChatViewModel() override;

    ConversationModel& conversation() { return m_rows; }
    ChatComposer& composer() { return m_composer; }
    ChatSharing& sharing() { return m_sharing; }
    ChatInstructions& instructions() { return m_instructions; }
    ChatDeletion& deletion() { return m_deletion; }

    // Shortcuts to the parts for callers that hold only the view model.
    const QList<Message>& messages() const { return m_rows.messages(); }
    const QList<AttachmentItem>& selectedFiles() const { return m_composer.selectedFiles(); }
    QCoro::Task<> addFiles(QList<PendingFile> files) { return m_composer.addFiles(std::move(files)); }
    bool paste(const QMimeData& data) { return m_composer.paste(data); }
    void removeAttachment(const QUuid& id) { m_composer.removeAttachment(id); }
    bool showShareSheet() const { return m_sharing.showShareSheet(); }
    void setShowShareSheet(bool shown) { m_sharing.setShowShareSheet(shown); }
    const QString& shareLink() const { return m_sharing.shareLink(); }
    const std::optional<QString>& shareStatusMessage() const { return m_sharing.shareStatusMessage(); }
    QCoro::Task<> shareConversation() { return m_sharing.share(); }
    const std::optional<QString>& conversationInstructions() const {
        return m_instructions.conversationInstructions();
    }
    const QString& instructionsDraft() const { return m_instructions.instructionsDraft(); }
    bool showInstructionsSheet() const { return m_instructions.showInstructionsSheet(); }
    bool isLoadingInstructions() const { return m_instructions.isLoadingInstructions(); }
    bool showDeleteAlert() const { return m_deletion.showDeleteAlert(); }
    bool isDeleting() const { return m_deletion.isDeleting(); }
    QCoro::Task<> deleteConversation(AppState& state) { return m_deletion.deleteShown(state); }
    static QCoro::Task<std::optional<QString>> deleteInStore(AppState& state, QString id) {
        return ChatDeletion::deleteInStore(state, std::move(id));
    }

    bool isLoading() const { return m_isLoading; }
    bool isSending() const { return m_isSending; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    // The screen dismisses a notice with none.
    void setErrorMessage(const std::optional<QString>& message) {
        publish(this, m_errorMessage, message, &ChatViewModel::errorMessageChanged);
    }
    int focusRequest() const { return m_focusRequest; }
    // Set while the conversation on screen failed to load; nothing is sent into it until it loads.
    const std::optional<LoadError>& loadError() const { return m_loadError; }
    QString loadErrorText() const { return m_loadError ? m_loadError->message : QString(); }

    // The service the view model talks to, for screens that read from it on their own (a shared link).
    ChatService& chatService() { return m_chat; }
    const QString& apiBaseURL() const { return m_baseURL; }

    // The conversation whose rows are shown; none for a new chat.
    const std::optional<QString>& loadedConversationId() const { return m_loadedConversationId; }
    // The signed-in user, whose earlier sends that did not complete are shown as they ended.
    void setAccount(const std::optional<QString>& userId);
    // Where that record is kept (empty without an account).
    QString endingsFile() const { return m_endings.filePath(); }
    bool isSendingInProgress() const { return m_active.has_value(); }

    void resetToWelcome();
    QCoro::Task<> loadConversation(std::optional<QString> id);
    // Loads the conversation that failed to load again.
    QCoro::Task<> retryLoad();

    void sendComposer(AppState& state);
    void continueGeneration(AppState& state);
    void send(const QString& text, const QList<AttachmentItem>& attachments, AppState& state,
              bool continuation);
    void regenerate(AppState& state);
    void stopGenerating();
    // Sends a failed message again as it was; the composer keeps what it holds.
    void retry(const QString& rowId, AppState& state);

Q_SIGNALS:
    void selectedFilesChanged();
    void isLoadingChanged();
    void isSendingChanged();
    void errorMessageChanged();
    void focusRequestChanged();
    void loadErrorChanged();
    // How a send ended could not be kept on disk; `reason` is a sentence.
    void endingsNotSaved(const QString& reason);

private:
    QCoro::Task<> runSend(quint64 generation, std::map<QString, QString> fields,
                          QList<AttachmentItem> attachments, QString text);
    QCoro::Task<> openStream(quint64 generation, APIRequest request);
    ChatSend* activeSend(quint64 generation);

    void handleFirstToken(quint64 generation);
    void handleToken(quint64 generation, const QString& chunk);
    void handleStreamDone(quint64 generation, const nlohmann::json& result);
    void handleStreamError(quint64 generation, const StreamError& error);
    void failSend(quint64 generation, const QString& message);
    void finishStreamingMessage(const QString& streamId, const QString& model);
    void endSending();
    void clearSendState();
    void abandonSend();
    void showPendingView();
    void track(const AnalyticsEvent& event) const;

    // Shows a new chat: the welcome row and nothing of the last conversation.
    void showWelcome();
    bool isShown(const QString& conversationId) const { return m_loadedConversationId == conversationId; }
    void setIsLoading(bool value) { publish(this, m_isLoading, value, &ChatViewModel::isLoadingChanged); }
    void setIsSending(bool value) { publish(this, m_isSending, value, &ChatViewModel::isSendingChanged); }
    void setLoadError(const std::optional<LoadError>& error) {
        publish(this, m_loadError, error, &ChatViewModel::loadErrorChanged);
    }

    APIClient& m_api;
    ChatService m_chat;
    const QString m_baseURL;
    Track m_track;

    ConversationModel m_rows;
    ChatComposer m_composer;
    ChatSharing m_sharing;
    ChatInstructions m_instructions;
    ChatDeletion m_deletion;
    SendEndings m_endings;

    bool m_isLoading = false;
    bool m_isSending = false;
    std::optional<QString> m_errorMessage;
    int m_focusRequest = 0;
    std::optional<LoadError> m_loadError;

    std::optional<QString> m_loadedConversationId;
    // Counts loads so that only the latest one's result is shown.
    quint64 m_loadGeneration = 0;
    bool m_isLoadingConversation = false;
    std::optional<ChatSend> m_active;
    quint64 m_sendGeneration = 0;
    // The view chosen while a reply streamed: a conversation, or none for a new chat.
    std::optional<std::optional<QString>> m_pendingView;
};

} // namespace quorlai
