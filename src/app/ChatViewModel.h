#pragma once

#include "api/APIClient.h"
#include "app/AttachmentIntake.h"
#include "app/ChatEndings.h"
#include "chat/ChatMessage.h"
#include "chat/ChatService.h"
#include "chat/Message.h"
#include "chat/ReasoningEffort.h"
#include "chat/StreamHandler.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <map>
#include <optional>
#include <vector>

class QMimeData;

namespace quorlai {

class AnalyticsService;
class AppState;
class ChatStream;

// The state of the one open chat conversation and everything the chat screens ask of it: the rows,
// the composer and its attachments, sending and following a streamed reply, and the actions on the
// conversation as a whole. Lives on the GUI thread.
//
// Everything acts on the conversation on screen (`loadedConversationId`); a conversation chosen while a
// reply streams is shown once that reply ends, and results that come back for a conversation no longer
// on screen leave the screen alone.
class ChatViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<quorlai::Message> messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(QList<quorlai::AttachmentItem> selectedFiles READ selectedFiles NOTIFY selectedFilesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool showShareSheet READ showShareSheet WRITE setShowShareSheet NOTIFY showShareSheetChanged)
    Q_PROPERTY(QString shareLink READ shareLink NOTIFY shareLinkChanged)
    Q_PROPERTY(QString conversationInstructions READ conversationInstructionsText NOTIFY
                   conversationInstructionsChanged)
    Q_PROPERTY(QString instructionsDraft READ instructionsDraft WRITE setInstructionsDraft NOTIFY
                   instructionsDraftChanged)
    Q_PROPERTY(bool showInstructionsSheet READ showInstructionsSheet WRITE setShowInstructionsSheet NOTIFY
                   showInstructionsSheetChanged)
    Q_PROPERTY(bool isLoadingInstructions READ isLoadingInstructions NOTIFY isLoadingInstructionsChanged)
    Q_PROPERTY(bool isSavingInstructions READ isSavingInstructions NOTIFY isSavingInstructionsChanged)
    Q_PROPERTY(
        bool showDeleteAlert READ showDeleteAlert WRITE setShowDeleteAlert NOTIFY showDeleteAlertChanged)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY isDeletingChanged)
    Q_PROPERTY(bool isSharing READ isSharing NOTIFY isSharingChanged)
    Q_PROPERTY(int focusRequest READ focusRequest NOTIFY focusRequestChanged)
    Q_PROPERTY(QString shareStatusMessage READ shareStatusMessageText NOTIFY shareStatusMessageChanged)
    Q_PROPERTY(bool isStoppingShare READ isStoppingShare NOTIFY isStoppingShareChanged)
    Q_PROPERTY(QString loadError READ loadErrorText NOTIFY loadErrorChanged)

public:
    using PendingFile = AttachmentIntake::PendingFile;

    static constexpr int maxAttachments = 8;
    static constexpr auto welcomeId = "welcome";
    static constexpr auto welcomeText =
        "Hello! I'm your AI assistant. I can help you with various tasks using "
        "different AI models. What would you like to work on today?";
    static constexpr auto continuePrompt =
        "Continue from exactly where you stopped. Do not repeat any part of what you have already written.";
    static constexpr auto emptyReplyText = "The AI did not generate a response. Please try again.";
    static constexpr auto notLoadedMessage =
        "This chat has not loaded, so nothing was sent. Retry it, or start a new chat.";
    static constexpr auto unavailableMessage = "It may have been deleted, or the link is wrong.";

    // Why the conversation chosen did not load; `missing` when the service does not have it.
    struct LoadError {
        QString message;
        bool missing = false;
        bool operator==(const LoadError&) const = default;
    };

    // The shared service client, analytics and the build's addresses.
    explicit ChatViewModel(QObject* parent = nullptr);
    // Analytics goes to the shared service when none is given.
    ChatViewModel(APIClient& api, QString webBaseURL, AnalyticsService* analytics = nullptr,
                  QObject* parent = nullptr);
    ~ChatViewModel() override;

    const QList<Message>& messages() const { return m_messages; }
    const QString& inputText() const { return m_inputText; }
    void setInputText(const QString& text);
    const QList<AttachmentItem>& selectedFiles() const { return m_selectedFiles; }
    bool isLoading() const { return m_isLoading; }
    bool isSending() const { return m_isSending; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    // The screen dismisses a notice with none.
    void setErrorMessage(const std::optional<QString>& message);
    bool showShareSheet() const { return m_showShareSheet; }
    void setShowShareSheet(bool shown);
    const QString& shareLink() const { return m_shareLink; }
    const std::optional<QString>& conversationInstructions() const { return m_conversationInstructions; }
    QString conversationInstructionsText() const { return m_conversationInstructions.value_or(QString()); }
    const QString& instructionsDraft() const { return m_instructionsDraft; }
    void setInstructionsDraft(const QString& draft);
    bool showInstructionsSheet() const { return m_showInstructionsSheet; }
    void setShowInstructionsSheet(bool shown);
    bool isLoadingInstructions() const { return m_isLoadingInstructions; }
    bool isSavingInstructions() const { return m_isSavingInstructions; }
    bool showDeleteAlert() const { return m_showDeleteAlert; }
    void setShowDeleteAlert(bool shown);
    bool isDeleting() const { return m_isDeleting; }
    bool isSharing() const { return m_isSharing; }
    int focusRequest() const { return m_focusRequest; }
    const std::optional<QString>& shareStatusMessage() const { return m_shareStatusMessage; }
    QString shareStatusMessageText() const { return m_shareStatusMessage.value_or(QString()); }
    bool isStoppingShare() const { return m_isStoppingShare; }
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
    QString endingsFile() const { return m_storedEndings.filePath(); }
    bool isSendingInProgress() const { return m_active.has_value(); }

    void resetToWelcome();
    void resetInstructions();
    QCoro::Task<> loadConversation(std::optional<QString> id);
    // Loads the conversation that failed to load again.
    QCoro::Task<> retryLoad();

    // Files are checked by their metadata, then read off the GUI thread; refusals become the notice.
    QCoro::Task<> addFiles(QList<PendingFile> files);
    // Takes local files or one image from the clipboard; false when it holds neither.
    bool pasteFromPasteboard();
    bool paste(const QMimeData& data);
    void removeAttachment(const QUuid& id);

    void sendComposer(AppState& state);
    void continueGeneration(AppState& state);
    void send(const QString& text, const QList<AttachmentItem>& attachments, AppState& state,
              bool continuation);
    void regenerate(AppState& state);
    void stopGenerating();
    // Sends a failed message again as it was; the composer keeps what it holds.
    void retry(const QString& rowId, AppState& state);

    static bool canRegenerate(const Message& row, const QList<Message>& rows, bool sending);
    // Only a message whose files are still on this computer can go again.
    static bool canRetry(const Message& row, bool sending);
    static bool canContinue(const Message& row, const QList<Message>& rows, bool sending);

    QCoro::Task<> deleteConversation(AppState& state);
    // Deletes through the store; the error text of a failed delete, none when the conversation is gone.
    static QCoro::Task<std::optional<QString>> deleteInStore(AppState& state, QString id);
    QCoro::Task<> shareConversation();
    QCoro::Task<> stopSharing();
    static constexpr auto stillLoadingMessage = "This chat is still loading. Send again once it shows.";
    // The conversation the share link on show belongs to.
    const std::optional<QString>& shareConversationId() const { return m_shareConversationId; }
    QCoro::Task<> loadInstructions();
    QCoro::Task<> saveInstructions();

    static Message welcomeMessage();
    // The row of a stored message. Addresses come from the service and are never read as local files.
    static Message messageFromChatMessage(const ChatMessage& message, const QString& apiBaseURL);
    static AttachmentItem::AttachmentType attachmentTypeForFileName(const QString& fileName);

Q_SIGNALS:
    void messagesChanged();
    void inputTextChanged();
    void selectedFilesChanged();
    void isLoadingChanged();
    void isSendingChanged();
    void errorMessageChanged();
    void showShareSheetChanged();
    void shareLinkChanged();
    void conversationInstructionsChanged();
    void instructionsDraftChanged();
    void showInstructionsSheetChanged();
    void isLoadingInstructionsChanged();
    void isSavingInstructionsChanged();
    void showDeleteAlertChanged();
    void isDeletingChanged();
    void isSharingChanged();
    void focusRequestChanged();
    void shareStatusMessageChanged();
    void isStoppingShareChanged();
    void loadErrorChanged();
    // How a send ended could not be kept on disk; `reason` is a sentence.
    void endingsNotSaved(const QString& reason);

private:
    // One send or regenerate, from its start until its reply ends.
    struct ActiveSend {
        quint64 generation = 0;
        bool isRegenerate = false;
        bool isContinuation = false;
        QString streamId;
        QString model;
        std::optional<ReasoningEffort> effort;
        std::optional<QString> conversationId;
        bool createsConversation = false;
        QDateTime startedAt;
        qsizetype attachmentCount = 0;
        QPointer<AppState> state;
        QPointer<ChatStream> stream;
        bool stopRequested = false;
        // A failed send gives the composer back what it took.
        QString userRowId;
        QString sentText;
        QString content; // what the service stores as the message's text
        QList<AttachmentItem> sentFiles;
        // A failed regenerate puts the replaced reply back.
        std::optional<Message> replacedRow;
        qsizetype replacedIndex = 0;
    };
    // How a send ended on this screen. The service keeps the message of a failed send and the whole
    // of a stopped reply, so a conversation shown again is put back the way the user last saw it.
    // These are matched by text until the stored record (by id) has caught up, and for this run only.
    struct Ending {
        enum class Kind {
            handedBack, // the send failed and its message went back to the composer
            failed,     // the send failed and its message stayed, marked
            stopped,
        };
        Kind kind = Kind::handedBack;
        QString prompt;  // the user's message
        QString partial; // what a stopped reply had shown
    };
    struct ModelChoice {
        QString model;
        std::optional<ReasoningEffort> effort;
        std::optional<std::vector<ReasoningEffort>> levels;
    };

    static ModelChoice modelChoice(AppState& state);
    static QString rowStamp();

    QCoro::Task<> runSend(quint64 generation, std::map<QString, QString> fields,
                          QList<AttachmentItem> attachments, QString text);
    QCoro::Task<> openStream(quint64 generation, APIRequest request);
    ActiveSend* activeSend(quint64 generation);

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
    void trackResponseCompleted(const ActiveSend& send);
    AnalyticsService& analytics();

    void forgetConversationState();
    bool isShown(const QString& conversationId) const { return m_loadedConversationId == conversationId; }

    void setMessages(QList<Message> messages);
    void setSelectedFiles(QList<AttachmentItem> files);
    void setAttachmentNotice(const QString& notice);
    void rememberStop(const QList<Message>& rows, const QString& streamId);
    QCoro::Task<> keepEnding(ChatEndings::Ending::Kind kind, QString conversationId, QString prompt,
                             qsizetype shownLength);
    void applyStoredEndings(const QString& conversationId, const std::vector<ChatMessage>& stored,
                            QList<Message>& rows) const;
    void applyEndings(const QString& conversationId, QList<Message>& rows) const;
    void setIsLoading(bool value);
    void setIsSending(bool value);
    void setShareLink(const QString& link);
    void setConversationInstructions(const std::optional<QString>& instructions);
    void setIsLoadingInstructions(bool value);
    void setIsSavingInstructions(bool value);
    void setIsDeleting(bool value);
    void setIsSharing(bool value);
    void setShareStatusMessage(const std::optional<QString>& message);
    void setIsStoppingShare(bool value);
    void setLoadError(const std::optional<LoadError>& error);

    APIClient& m_api;
    ChatService m_chat;
    const QString m_baseURL;
    const QString m_webBaseURL;
    QPointer<AnalyticsService> m_analytics;

    QList<Message> m_messages;
    QString m_inputText;
    QList<AttachmentItem> m_selectedFiles;
    bool m_isLoading = false;
    bool m_isSending = false;
    std::optional<QString> m_errorMessage;
    // The last notice about files that were not attached; a later attach that goes through clears it.
    std::optional<QString> m_attachmentNotice;
    bool m_showShareSheet = false;
    QString m_shareLink;
    std::optional<QString> m_conversationInstructions;
    QString m_instructionsDraft;
    bool m_showInstructionsSheet = false;
    bool m_isLoadingInstructions = false;
    bool m_isSavingInstructions = false;
    bool m_showDeleteAlert = false;
    bool m_isDeleting = false;
    bool m_isSharing = false;
    int m_focusRequest = 0;
    std::optional<QString> m_shareStatusMessage;
    bool m_isStoppingShare = false;
    std::optional<LoadError> m_loadError;

    std::optional<QString> m_loadedConversationId;
    // Counts loads so that only the latest one's result is shown.
    quint64 m_loadGeneration = 0;
    bool m_isLoadingConversation = false;
    std::optional<ActiveSend> m_active;
    quint64 m_sendGeneration = 0;
    // The view chosen while a reply streamed: a conversation, or none for a new chat.
    std::optional<std::optional<QString>> m_pendingView;
    std::map<QString, std::vector<Ending>> m_endings;
    ChatEndings m_storedEndings;
    // The conversation whose link the share sheet shows.
    std::optional<QString> m_shareConversationId;
};

} // namespace quorlai
