#include "app/ChatViewModel.h"

#include "api/APIError.h"
#include "api/AppConfig.h"
#include "app/AnalyticsService.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "chat/ChatSendRequest.h"
#include "chat/ChatStream.h"
#include "chat/ChatUploads.h"
#include "chat/ModelCatalog.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <algorithm>
#include <iterator>

namespace quorlai {
namespace {

constexpr auto attachmentLimitText =
    "You can attach up to 8 files per message. Send this message first, then attach more.";
constexpr auto attachmentCountText =
    "Only the first %1 of %2 files were attached. The limit is 8 per message.";

QString newRowId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> jsonText(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

template <typename T> bool assign(T& field, const T& value) {
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

ChatViewModel::ChatViewModel(QObject* parent)
    : ChatViewModel(APIClient::shared(), AppConfig::webBaseURL(), nullptr, parent) {}

ChatViewModel::ChatViewModel(APIClient& api, QString webBaseURL, AnalyticsService* analytics, QObject* parent)
    : QObject(parent), m_api(api), m_chat(api), m_baseURL(api.baseURL()), m_webBaseURL(std::move(webBaseURL)),
      m_analytics(analytics) {
    m_storedEndings.setWriteFailureHandler(this,
                                           [this](const QString& reason) { Q_EMIT endingsNotSaved(reason); });
}

ChatViewModel::~ChatViewModel() = default;

// Setters of the published state: each announces only a real change.

void ChatViewModel::setInputText(const QString& text) {
    if (assign(m_inputText, text))
        Q_EMIT inputTextChanged();
}
void ChatViewModel::setErrorMessage(const std::optional<QString>& message) {
    if (assign(m_errorMessage, message))
        Q_EMIT errorMessageChanged();
}
void ChatViewModel::setShowShareSheet(bool shown) {
    if (assign(m_showShareSheet, shown))
        Q_EMIT showShareSheetChanged();
}
void ChatViewModel::setInstructionsDraft(const QString& draft) {
    if (assign(m_instructionsDraft, draft))
        Q_EMIT instructionsDraftChanged();
}
void ChatViewModel::setShowInstructionsSheet(bool shown) {
    if (assign(m_showInstructionsSheet, shown))
        Q_EMIT showInstructionsSheetChanged();
}
void ChatViewModel::setShowDeleteAlert(bool shown) {
    if (assign(m_showDeleteAlert, shown))
        Q_EMIT showDeleteAlertChanged();
}
void ChatViewModel::setMessages(QList<Message> messages) {
    m_messages = std::move(messages);
    Q_EMIT messagesChanged();
}
void ChatViewModel::setSelectedFiles(QList<AttachmentItem> files) {
    m_selectedFiles = std::move(files);
    Q_EMIT selectedFilesChanged();
}
void ChatViewModel::setIsLoading(bool value) {
    if (assign(m_isLoading, value))
        Q_EMIT isLoadingChanged();
}
void ChatViewModel::setIsSending(bool value) {
    if (assign(m_isSending, value))
        Q_EMIT isSendingChanged();
}
void ChatViewModel::setShareLink(const QString& link) {
    if (assign(m_shareLink, link))
        Q_EMIT shareLinkChanged();
}
void ChatViewModel::setConversationInstructions(const std::optional<QString>& instructions) {
    if (assign(m_conversationInstructions, instructions))
        Q_EMIT conversationInstructionsChanged();
}
void ChatViewModel::setIsLoadingInstructions(bool value) {
    if (assign(m_isLoadingInstructions, value))
        Q_EMIT isLoadingInstructionsChanged();
}
void ChatViewModel::setIsSavingInstructions(bool value) {
    if (assign(m_isSavingInstructions, value))
        Q_EMIT isSavingInstructionsChanged();
}
void ChatViewModel::setIsDeleting(bool value) {
    if (assign(m_isDeleting, value))
        Q_EMIT isDeletingChanged();
}
void ChatViewModel::setIsSharing(bool value) {
    if (assign(m_isSharing, value))
        Q_EMIT isSharingChanged();
}
void ChatViewModel::setShareStatusMessage(const std::optional<QString>& message) {
    if (assign(m_shareStatusMessage, message))
        Q_EMIT shareStatusMessageChanged();
}
void ChatViewModel::setIsStoppingShare(bool value) {
    if (assign(m_isStoppingShare, value))
        Q_EMIT isStoppingShareChanged();
}
void ChatViewModel::setLoadError(const std::optional<LoadError>& error) {
    if (assign(m_loadError, error))
        Q_EMIT loadErrorChanged();
}

// Rows

Message ChatViewModel::welcomeMessage() {
    Message welcome;
    welcome.id = QString::fromLatin1(welcomeId);
    welcome.text = QString::fromLatin1(welcomeText);
    return welcome;
}

AttachmentItem::AttachmentType ChatViewModel::attachmentTypeForFileName(const QString& fileName) {
    const QString component = fileName.section(u'/', -1);
    const qsizetype dot = component.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : component.mid(dot + 1).toLower();
    static const QStringList images{"jpg", "jpeg", "png", "gif", "heic", "webp", "bmp", "tiff", "tif"};
    static const QStringList archives{"zip", "rar", "7z", "tar", "gz"};
    if (images.contains(extension))
        return AttachmentItem::AttachmentType::image;
    if (extension == QStringLiteral("pdf"))
        return AttachmentItem::AttachmentType::pdf;
    if (archives.contains(extension))
        return AttachmentItem::AttachmentType::zip;
    return AttachmentItem::AttachmentType::other;
}

Message ChatViewModel::messageFromChatMessage(const ChatMessage& message, const QString& apiBaseURL) {
    Message row;
    row.id = message.id;
    row.text = message.content;
    row.model = message.model;
    row.isUser = message.role == QStringLiteral("user");
    if (!row.isUser)
        row.finishReason = message.finishReason;

    const auto present = [](const std::optional<QString>& text) { return text && !text->isEmpty(); };
    QList<AttachmentItem> items;
    if (message.files && !message.files->empty()) {
        for (const ChatMessageFile& file : *message.files) {
            QString name = QStringLiteral("file");
            if (present(file.originalName))
                name = *file.originalName;
            else if (present(file.name))
                name = *file.name;
            else if (present(file.filename))
                name = *file.filename;
            else if (present(file.key) && !file.key->section(u'/', -1).isEmpty())
                name = file.key->section(u'/', -1);
            std::optional<QString> address;
            if (present(file.url))
                address = *file.url;
            else if (present(file.path))
                address =
                    apiBaseURL + (file.path->startsWith(u'/') ? QString() : QStringLiteral("/")) + *file.path;
            else if (message.fileUrl)
                address = *message.fileUrl;
            QUrl url = address ? QUrl(*address) : QUrl();
            if (!url.isValid() || url.isEmpty())
                url = QUrl::fromLocalFile(QStringLiteral("/"));
            AttachmentItem item;
            item.id = QUuid::createUuid();
            item.url = url;
            item.type = attachmentTypeForFileName(name);
            item.fileName = name;
            item.fileSize = file.size.value_or(0);
            items.push_back(std::move(item));
        }
    } else if (message.fileUrl) {
        const QUrl url(*message.fileUrl);
        if (url.isValid() && !url.isEmpty()) {
            AttachmentItem item;
            item.id = QUuid::createUuid();
            item.url = url;
            item.fileName = url.path().section(u'/', -1);
            item.type = attachmentTypeForFileName(item.fileName);
            items.push_back(std::move(item));
        }
    }
    if (!items.isEmpty())
        row.attachments = std::move(items);
    return row;
}

QString ChatViewModel::rowStamp() {
    return QString::number(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 'g',
                           QLocale::FloatingPointShortest);
}

bool ChatViewModel::canRegenerate(const Message& row, const QList<Message>& rows, bool sending) {
    if (sending || rows.isEmpty())
        return false;
    const Message& last = rows.back();
    if (last.isUser || last.id == QLatin1String(welcomeId) || last.isStreaming || last.id != row.id)
        return false;
    return std::any_of(rows.begin(), rows.end(), [](const Message& m) { return m.isUser; });
}

bool ChatViewModel::canContinue(const Message& row, const QList<Message>& rows, bool sending) {
    return canRegenerate(row, rows, sending) && row.finishReason &&
           text::trimmed(*row.finishReason).toLower() == QStringLiteral("length");
}

// Showing a conversation

void ChatViewModel::forgetConversationState() {
    resetInstructions();
    m_shareConversationId.reset();
    setShowShareSheet(false);
    setShareLink(QString());
    setShareStatusMessage(std::nullopt);
}

void ChatViewModel::resetToWelcome() {
    if (m_active) {
        m_pendingView.emplace(std::nullopt);
        return;
    }
    ++m_loadGeneration;
    m_isLoadingConversation = false;
    setMessages({welcomeMessage()});
    m_loadedConversationId.reset();
    setLoadError(std::nullopt);
    setInputText(QString());
    setSelectedFiles({});
    setErrorMessage(std::nullopt);
    forgetConversationState();
}

void ChatViewModel::resetInstructions() {
    setConversationInstructions(std::nullopt);
    setInstructionsDraft(QString());
    setShowInstructionsSheet(false);
}

QCoro::Task<> ChatViewModel::loadConversation(std::optional<QString> id) {
    if (m_active) {
        // The reply on screen finishes first; then this choice is shown.
        m_pendingView = id;
        co_return;
    }
    if (!id) {
        ++m_loadGeneration;
        m_isLoadingConversation = false;
        setIsLoading(false);
        setMessages({welcomeMessage()});
        m_loadedConversationId.reset();
        setLoadError(std::nullopt);
        forgetConversationState();
        co_return;
    }
    // A conversation that failed to load is fetched again when chosen again.
    if (m_loadedConversationId == id && !m_loadError)
        co_return;
    const quint64 generation = ++m_loadGeneration;
    m_isLoadingConversation = true;
    setIsLoading(true);
    m_loadedConversationId = id;
    setLoadError(std::nullopt);
    forgetConversationState();

    QPointer<ChatViewModel> self(this);
    std::optional<ChatService::ConversationContent> content;
    std::optional<LoadError> failure;
    try {
        content = co_await m_chat.fetchConversation(*id);
    } catch (const APIError& error) {
        const bool missing = error.kind() == APIError::Kind::serverError && error.status() == 404;
        failure = LoadError{missing ? QString::fromLatin1(unavailableMessage) : error.message(), missing};
    } catch (const Error& error) {
        failure = LoadError{error.message(), false};
    }
    if (!self || generation != m_loadGeneration)
        co_return;
    m_isLoadingConversation = false;
    setIsLoading(false);
    if (!content) {
        qInfo().noquote() << "ChatViewModel: could not load the conversation:" << failure->message;
        // No rows: what shows is the failure, and a send is refused until the conversation loads.
        setMessages({});
        setLoadError(failure);
        co_return;
    }
    if (m_errorMessage == QLatin1String(notLoadedMessage))
        setErrorMessage(std::nullopt);
    setConversationInstructions(content->instructions);
    QList<Message> rows;
    for (const ChatMessage& message : content->messages)
        rows.push_back(messageFromChatMessage(message, m_baseURL));
    applyStoredEndings(*id, content->messages, rows);
    applyEndings(*id, rows);
    if (rows.isEmpty())
        rows.push_back(welcomeMessage());
    // The pictures of stored attachments are fetched by the views that show them, once each.
    setMessages(std::move(rows));
}

QCoro::Task<> ChatViewModel::retryLoad() {
    if (m_loadError && m_loadedConversationId)
        co_await loadConversation(m_loadedConversationId);
}

// Attachment intake

void ChatViewModel::setAttachmentNotice(const QString& notice) {
    m_attachmentNotice = notice;
    setErrorMessage(notice);
}

QCoro::Task<> ChatViewModel::addFiles(QList<PendingFile> files) {
    if (files.isEmpty())
        co_return;
    QPointer<ChatViewModel> self(this);
    std::vector<AttachmentIntake::RefusedFile> refused;
    QList<PendingFile> accepted;
    for (const PendingFile& file : files) {
        if (const auto reason = AttachmentIntake::check(file))
            refused.push_back({file.fileName, *reason});
        else
            accepted.push_back(file);
    }
    if (accepted.isEmpty()) {
        setAttachmentNotice(AttachmentIntake::refusalNotice(refused, true));
        co_return;
    }
    if (m_selectedFiles.size() >= maxAttachments) {
        setAttachmentNotice(QString::fromLatin1(attachmentLimitText));
        co_return;
    }
    const qsizetype room = maxAttachments - m_selectedFiles.size();
    std::optional<QString> countNotice;
    if (accepted.size() > room) {
        countNotice = QString::fromLatin1(attachmentCountText).arg(room).arg(accepted.size());
        accepted.resize(room);
    }

    QList<AttachmentItem> items;
    QStringList unreadable;
    for (const PendingFile& file : accepted) {
        std::optional<QByteArray> data = co_await AttachmentIntake::read(file);
        if (!self)
            co_return;
        if (!data) {
            refused.push_back({file.fileName, AttachmentIntake::Refusal::unreadable});
            unreadable.push_back(file.fileName);
            continue;
        }
        if (ChatUploads::rejection(file.fileName, data->size())) {
            refused.push_back({file.fileName, AttachmentIntake::Refusal::size});
            continue;
        }
        // Emptied since it was checked.
        if (data->isEmpty()) {
            refused.push_back({file.fileName, AttachmentIntake::Refusal::empty});
            continue;
        }
        AttachmentItem item;
        item.id = QUuid::createUuid();
        item.url = file.url;
        item.type = attachmentTypeForFileName(file.fileName);
        item.fileName = file.fileName;
        item.fileSize = data->size();
        item.imageData = std::move(*data);
        items.push_back(std::move(item));
    }

    // Other files may have arrived while these were read.
    const qsizetype roomNow = std::max<qsizetype>(0, maxAttachments - m_selectedFiles.size());
    if (items.size() > roomNow) {
        countNotice = roomNow == 0 ? QString::fromLatin1(attachmentLimitText)
                                   : QString::fromLatin1(attachmentCountText).arg(roomNow).arg(items.size());
        items.resize(roomNow);
    }
    if (countNotice) {
        // Files that could not be read are named even then, so none goes missing without a word.
        if (!unreadable.isEmpty())
            *countNotice += u' ' + AttachmentIntake::unreadableSentence(unreadable);
        setAttachmentNotice(*countNotice);
    } else if (!refused.empty()) {
        setAttachmentNotice(AttachmentIntake::refusalNotice(refused, items.isEmpty()));
    } else if (m_attachmentNotice && m_errorMessage == m_attachmentNotice) {
        // Everything went in: an earlier refusal no longer applies.
        m_attachmentNotice.reset();
        setErrorMessage(std::nullopt);
    }
    if (!items.isEmpty())
        setSelectedFiles(m_selectedFiles + items);
}

bool ChatViewModel::pasteFromPasteboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && paste(*data);
}

bool ChatViewModel::paste(const QMimeData& data) {
    const QList<PendingFile> files = AttachmentIntake::pastedFiles(data);
    if (!files.isEmpty()) {
        launch(addFiles(files));
        return true;
    }
    const auto png = AttachmentIntake::pastedImagePNG(data);
    if (!png)
        return false;
    // The image stays in memory: nothing is written where other users could read or replace it.
    launch(addFiles({PendingFile{QUrl(), AttachmentIntake::pastedImageName(), *png}}));
    return true;
}

void ChatViewModel::removeAttachment(const QUuid& id) {
    QList<AttachmentItem> files = m_selectedFiles;
    if (files.removeIf([&](const AttachmentItem& item) { return item.id == id; }) > 0)
        setSelectedFiles(std::move(files));
}

// Sending and the streamed reply

ChatViewModel::ModelChoice ChatViewModel::modelChoice(AppState& state) {
    ModelChoice choice;
    choice.model = state.selectedModelId();
    if (choice.model.isEmpty())
        choice.model = QString::fromLatin1(ChatSendRequest::defaultModelId);
    const QSet<QString>& disabled = state.disabledModelIds();
    for (const AIModel& model : state.modelCatalog()) {
        if (disabled.contains(model.key()) || model.key() != choice.model)
            continue;
        choice.effort = state.reasoningEffortPreferences().effort(model);
        choice.levels = model.supportedEffortLevels;
        break;
    }
    return choice;
}

ChatViewModel::ActiveSend* ChatViewModel::activeSend(quint64 generation) {
    return m_active && m_active->generation == generation ? &*m_active : nullptr;
}

void ChatViewModel::sendComposer(AppState& state) {
    const QString text = text::trimmed(m_inputText);
    if (text.isEmpty() && m_selectedFiles.isEmpty())
        return;
    // A copy: the send empties the composer's own list before it builds the request.
    const QList<AttachmentItem> files = m_selectedFiles;
    send(text, files, state, false);
}

void ChatViewModel::continueGeneration(AppState& state) {
    if (m_messages.isEmpty() || !canContinue(m_messages.back(), m_messages, isSendingInProgress()))
        return;
    send(QString::fromLatin1(continuePrompt), {}, state, true);
}

void ChatViewModel::send(const QString& text, const QList<AttachmentItem>& attachments, AppState& state,
                         bool continuation) {
    // A conversation still loading would replace the rows this send adds; the words stay in the composer.
    if (m_isLoadingConversation && !m_active) {
        setErrorMessage(QString::fromLatin1(stillLoadingMessage));
        return;
    }
    // Never into a conversation the user cannot see; the words stay in the composer.
    if (m_loadError && !m_active) {
        setErrorMessage(QString::fromLatin1(notLoadedMessage));
        return;
    }
    if (m_active)
        return;
    const ModelChoice choice = modelChoice(state);
    const QString content = text.isEmpty() && !attachments.isEmpty()
                                ? QString::fromLatin1(ChatSendRequest::attachmentOnlyContent)
                                : text;

    ActiveSend& send = m_active.emplace();
    send.generation = ++m_sendGeneration;
    send.isContinuation = continuation;
    send.model = choice.model;
    send.effort = choice.effort;
    send.conversationId = m_loadedConversationId;
    send.createsConversation = !send.conversationId;
    send.startedAt = QDateTime::currentDateTimeUtc();
    send.attachmentCount = attachments.size();
    send.state = &state;
    send.userRowId = newRowId();
    send.sentText = text;
    send.content = content;
    send.sentFiles = attachments;
    send.streamId = QStringLiteral("stream-") + rowStamp();

    setIsSending(true);
    setIsLoading(true);
    if (!continuation) {
        setInputText(QString());
        setSelectedFiles({});
    }
    setErrorMessage(std::nullopt);
    QList<Message> rows = m_messages;
    rows.removeIf([](const Message& row) { return row.id == QLatin1String(welcomeId); });
    Message user;
    user.id = send.userRowId;
    user.text = text;
    user.isUser = true;
    if (!attachments.isEmpty())
        user.attachments = attachments;
    rows.push_back(std::move(user));
    setMessages(std::move(rows));
    ++m_focusRequest;
    Q_EMIT focusRequestChanged();

    launch(runSend(send.generation, chatFormFields(content, choice.model, choice.effort, choice.levels),
                   attachments, text));
}

QCoro::Task<> ChatViewModel::runSend(quint64 generation, std::map<QString, QString> fields,
                                     QList<AttachmentItem> attachments, QString text) {
    QPointer<ChatViewModel> self(this);
    ActiveSend* send = activeSend(generation);
    if (!send->conversationId) {
        const QString title = text.isEmpty() ? QStringLiteral("New chat") : text::graphemePrefix(text, 50);
        QPointer<AppState> state = send->state;
        std::optional<Conversation> created;
        if (state)
            created = co_await state->createConversation(title, ConversationKind::chat);
        if (!self || !(send = activeSend(generation)))
            co_return;
        if (!created) {
            const std::optional<QString> reason = state ? state->errorMessage() : std::nullopt;
            failSend(generation, reason.value_or(QStringLiteral("Could not start a new chat.")));
            co_return;
        }
        send->conversationId = created->id;
        m_loadedConversationId = created->id;
    }
    APIRequest request;
    try {
        request = ChatSendRequest::messageRequest(m_api, *send->conversationId, fields, attachments);
    } catch (const Error& error) {
        failSend(generation, error.message());
        co_return;
    }
    co_await openStream(generation, std::move(request));
}

QCoro::Task<> ChatViewModel::openStream(quint64 generation, APIRequest request) {
    QPointer<ChatViewModel> self(this);
    request = co_await ChatSendRequest::finish(m_api, std::move(request));
    ActiveSend* send = self ? activeSend(generation) : nullptr;
    if (!send)
        co_return;
    if (send->stopRequested) {
        finishStreamingMessage(send->streamId, send->model);
        endSending();
        co_return;
    }
    // Every callback names its send, so one that outlives it (a stop, a delete) changes nothing.
    StreamCallbacks callbacks;
    callbacks.onFirstToken = [self, generation] {
        if (self)
            self->handleFirstToken(generation);
    };
    callbacks.onToken = [self, generation](const QString& chunk) {
        if (self)
            self->handleToken(generation, chunk);
    };
    callbacks.onDone = [self, generation](const nlohmann::json& result) {
        if (self)
            self->handleStreamDone(generation, result);
    };
    callbacks.onError = [self, generation](const StreamError& error) {
        if (self)
            self->handleStreamError(generation, error);
    };
    auto* stream = new ChatStream(std::move(callbacks), this);
    connect(stream, &ChatStream::finished, stream, &QObject::deleteLater);
    send->stream = stream;
    stream->start(request, m_api);
}

void ChatViewModel::handleFirstToken(quint64 generation) {
    ActiveSend* send = activeSend(generation);
    if (!send)
        return;
    setIsLoading(false);
    Message row;
    row.id = send->streamId;
    row.isStreaming = true;
    row.model = send->model;
    QList<Message> rows = m_messages;
    rows.push_back(std::move(row));
    setMessages(std::move(rows));
}

void ChatViewModel::handleToken(quint64 generation, const QString& chunk) {
    ActiveSend* send = activeSend(generation);
    if (!send)
        return;
    QList<Message> rows = m_messages;
    for (Message& row : rows) {
        if (row.id != send->streamId)
            continue;
        row.text += chunk;
        row.isUser = false;
        row.isStreaming = true;
        row.attachments.reset();
        row.finishReason.reset();
        setMessages(std::move(rows));
        return;
    }
}

void ChatViewModel::handleStreamDone(quint64 generation, const nlohmann::json& result) {
    ActiveSend* send = activeSend(generation);
    if (!send)
        return;
    const nlohmann::json assistant =
        result.is_object() && result.contains("assistant") && result["assistant"].is_object()
            ? result["assistant"]
            : nlohmann::json();
    const std::optional<QString> content = jsonText(assistant, "content");
    const QString model = jsonText(assistant, "model").value_or(send->model);
    std::optional<QString> finishReason = jsonText(result, "finishReason");
    if (!finishReason)
        finishReason = jsonText(assistant, "finishReason");

    const auto finalRow = [&](const QString& text) {
        Message row;
        row.id = send->streamId;
        row.text = text;
        row.model = model;
        row.finishReason = finishReason;
        return row;
    };
    QList<Message> rows = m_messages;
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const Message& row) { return row.id == send->streamId; });
    bool completed = false;
    if (found != rows.end()) {
        const QString text = content && !content->isEmpty() ? *content : found->text;
        if (text.isEmpty()) {
            rows.removeIf([&](const Message& row) { return row.id == send->streamId; });
            setMessages(std::move(rows));
            setErrorMessage(QString::fromLatin1(emptyReplyText));
        } else {
            *found = finalRow(text);
            setMessages(std::move(rows));
            completed = true;
        }
    } else if (content && !content->isEmpty()) {
        rows.push_back(finalRow(*content));
        setMessages(std::move(rows));
        completed = true;
    }
    if (completed && !send->isRegenerate)
        trackResponseCompleted(*send);
    endSending();
}

void ChatViewModel::handleStreamError(quint64 generation, const StreamError& error) {
    ActiveSend* send = activeSend(generation);
    if (!send)
        return;
    if (send->stopRequested) {
        finishStreamingMessage(send->streamId, send->model);
        endSending();
        return;
    }
    const QString text = streamErrorMessage(error);
    failSend(generation, send->isRegenerate ? QStringLiteral("Could not regenerate: ") + text : text);
}

void ChatViewModel::rememberStop(const QList<Message>& rows, const QString& streamId) {
    if (!m_active || !m_active->conversationId)
        return;
    const auto stream =
        std::find_if(rows.begin(), rows.end(), [&](const Message& row) { return row.id == streamId; });
    const auto prompt = std::find_if(std::make_reverse_iterator(stream), rows.rend(),
                                     [](const Message& row) { return row.isUser; });
    if (stream == rows.end() || prompt == rows.rend())
        return;
    const QString& conversationId = *m_active->conversationId;
    m_endings[conversationId].push_back(Ending{Ending::Kind::stopped, prompt->text, stream->text});
    // A stop before the request went out left nothing on the service to mark.
    if (m_active->stream)
        launch(keepEnding(ChatEndings::Ending::Kind::stopped, conversationId, prompt->text,
                          stream->text.size()));
}

void ChatViewModel::setAccount(const std::optional<QString>& userId) {
    m_storedEndings.setAccount(userId ? std::optional(ChatEndings::accountKey(m_baseURL, *userId))
                                      : std::nullopt);
}

namespace {

// The stored text of a message sent with `prompt` (an attachment-only message is stored with a stand-in).
bool storedAs(const ChatMessage& stored, const QString& prompt) {
    const QString words = text::trimmed(prompt);
    return text::trimmed(stored.content) == words ||
           (words.isEmpty() && stored.content == QLatin1String(ChatSendRequest::attachmentOnlyContent));
}

} // namespace

// Finds the stored message a send that did not complete belongs to and keeps its ending with the
// account, for the next run: the latest message with its words (for a failed send, the latest one left
// unanswered; a message sent meanwhile may already follow it). A send the service never stored leaves
// nothing to find, or finds an earlier failure of the same words, which is kept already.
QCoro::Task<> ChatViewModel::keepEnding(ChatEndings::Ending::Kind kind, QString conversationId,
                                        QString prompt, qsizetype shownLength) {
    QPointer<ChatViewModel> self(this);
    std::optional<ChatService::ConversationContent> content;
    try {
        content = co_await m_chat.fetchConversation(conversationId);
    } catch (const Error& error) {
        qInfo().noquote() << "ChatViewModel: could not keep how a send ended:" << error.message();
    }
    if (!self || !content)
        co_return;
    const bool failed = kind == ChatEndings::Ending::Kind::failed;
    const std::vector<ChatMessage>& stored = content->messages;
    const auto isUser = [&](size_t i) { return stored[i].role == QLatin1String("user"); };
    std::optional<size_t> found;
    for (size_t i = stored.size(); i-- > 0 && !found;) {
        const bool unanswered = i + 1 == stored.size() || isUser(i + 1);
        if (isUser(i) && storedAs(stored[i], prompt) && (!failed || unanswered))
            found = i;
    }
    if (!found)
        co_return;
    ChatEndings::Ending ending;
    ending.kind = kind;
    ending.conversationId = conversationId;
    ending.messageId = stored[*found].id;
    ending.createdAt = stored[*found].createdAt.value_or(QString());
    if (!failed) {
        ending.shownLength = shownLength;
        if (*found + 1 < stored.size() && !isUser(*found + 1))
            ending.replyId = stored[*found + 1].id;
    }
    m_storedEndings.record(std::move(ending));
}

void ChatViewModel::applyStoredEndings(const QString& conversationId, const std::vector<ChatMessage>& stored,
                                       QList<Message>& rows) const {
    for (const ChatEndings::Ending& ending : m_storedEndings.endings(conversationId)) {
        // Only the message stored then: a service that started afresh gives out the same ids again.
        const auto message = std::find_if(stored.begin(), stored.end(), [&](const ChatMessage& m) {
            return m.id == ending.messageId && m.role == QLatin1String("user") &&
                   m.createdAt.value_or(QString()) == ending.createdAt;
        });
        const qsizetype at =
            std::distance(rows.cbegin(), std::find_if(rows.cbegin(), rows.cend(), [&](const Message& row) {
                              return row.isUser && row.id == ending.messageId;
                          }));
        if (message == stored.end() || at == rows.size())
            continue;
        const bool answered = at + 1 < rows.size() && !rows[at + 1].isUser;
        if (ending.kind == ChatEndings::Ending::Kind::failed) {
            if (answered)
                continue;
            // Sent again later: the later one stands for it.
            const bool again = std::any_of(rows.cbegin() + at + 1, rows.cend(), [&](const Message& row) {
                return row.isUser && text::trimmed(row.text) == text::trimmed(rows[at].text);
            });
            if (again)
                rows.removeAt(at);
            else
                rows[at].sendFailed = true;
            continue;
        }
        if (!answered) {
            Message stopped;
            stopped.id = QStringLiteral("stopped-") + ending.messageId;
            stopped.finishReason = QStringLiteral("aborted");
            rows.insert(at + 1, std::move(stopped));
            continue;
        }
        Message& reply = rows[at + 1];
        // A reply made again since is not the one that was stopped.
        if (ending.replyId && reply.id != *ending.replyId)
            continue;
        if (reply.text.size() > ending.shownLength)
            reply.text.truncate(ending.shownLength);
        reply.finishReason = QStringLiteral("aborted");
    }
}

void ChatViewModel::applyEndings(const QString& conversationId, QList<Message>& rows) const {
    const auto found = m_endings.find(conversationId);
    if (found == m_endings.end())
        return;
    const auto same = [](const QString& a, const QString& b) { return text::trimmed(a) == text::trimmed(b); };
    for (const Ending& ending : found->second) {
        const bool stopped = ending.kind == Ending::Kind::stopped;
        // The latest match: the same words may have been sent before.
        for (qsizetype i = rows.size() - 1; i >= 0; --i) {
            if (!rows[i].isUser || !same(rows[i].text, ending.prompt))
                continue;
            const bool answered = i + 1 < rows.size() && !rows[i + 1].isUser;
            if (!stopped && !answered) {
                if (ending.kind == Ending::Kind::handedBack)
                    rows.removeAt(i);
                else
                    rows[i].sendFailed = true;
                break;
            }
            if (stopped && answered && rows[i + 1].text.startsWith(ending.partial)) {
                rows[i + 1].text = ending.partial;
                rows[i + 1].finishReason = QStringLiteral("aborted");
                break;
            }
        }
    }
}

void ChatViewModel::failSend(quint64 generation, const QString& message) {
    ActiveSend* send = activeSend(generation);
    if (!send)
        return;
    const ActiveSend failed = *send;
    QList<Message> rows = m_messages;
    rows.removeIf([&](const Message& row) { return row.id == failed.streamId; });
    if (failed.isRegenerate && failed.replacedRow) {
        const bool present = std::any_of(
            rows.begin(), rows.end(), [&](const Message& row) { return row.id == failed.replacedRow->id; });
        if (!present && failed.replacedIndex <= rows.size())
            rows.insert(failed.replacedIndex, *failed.replacedRow);
    }
    // The message goes back into an untouched composer, so it can be sent again as it was; otherwise
    // it stays, marked, with its own way to go again.
    if (!failed.isRegenerate) {
        const bool handBack = !failed.isContinuation && m_inputText.isEmpty() && m_selectedFiles.isEmpty();
        if (handBack) {
            rows.removeIf([&](const Message& row) { return row.id == failed.userRowId; });
            setInputText(failed.sentText);
            setSelectedFiles(failed.sentFiles);
        } else {
            for (Message& row : rows)
                if (row.id == failed.userRowId)
                    row.sendFailed = true;
        }
        if (failed.conversationId) {
            m_endings[*failed.conversationId].push_back(
                Ending{handBack ? Ending::Kind::handedBack : Ending::Kind::failed, failed.sentText, {}});
            launch(keepEnding(ChatEndings::Ending::Kind::failed, *failed.conversationId, failed.sentText, 0));
        }
    }
    if (rows.isEmpty())
        rows.push_back(welcomeMessage());
    setMessages(std::move(rows));
    clearSendState();
    setErrorMessage(message);
    showPendingView();
}

void ChatViewModel::retry(const QString& rowId, AppState& state) {
    const auto row =
        std::find_if(m_messages.cbegin(), m_messages.cend(), [&](const Message& m) { return m.id == rowId; });
    if (row == m_messages.cend() || !canRetry(*row, isSendingInProgress() || m_isLoadingConversation))
        return;
    const Message failed = *row;
    QList<Message> rows = m_messages;
    rows.removeIf([&](const Message& m) { return m.id == rowId; });
    setMessages(std::move(rows));
    send(failed.text, failed.attachments.value_or(QList<AttachmentItem>()), state, true);
}

bool ChatViewModel::canRetry(const Message& row, bool sending) {
    if (sending || !row.isUser || !row.sendFailed)
        return false;
    const QList<AttachmentItem> files = row.attachments.value_or(QList<AttachmentItem>());
    return std::all_of(files.cbegin(), files.cend(),
                       [](const AttachmentItem& file) { return file.url.isLocalFile(); });
}

void ChatViewModel::stopGenerating() {
    if (!m_active)
        return;
    m_active->stopRequested = true;
    if (ChatStream* stream = m_active->stream) {
        // A cancelled stream reports nothing more, so the reply is finished here.
        stream->cancel();
        stream->deleteLater();
        finishStreamingMessage(m_active->streamId, m_active->model);
        endSending();
    }
}

void ChatViewModel::finishStreamingMessage(const QString& streamId, const QString& model) {
    QList<Message> rows = m_messages;
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const Message& row) { return row.id == streamId; });
    Message row;
    row.id = streamId;
    row.finishReason = QStringLiteral("aborted");
    if (found != rows.end()) {
        row.text = found->text;
        row.model = found->model;
        *found = std::move(row);
    } else {
        row.model = model;
        rows.push_back(std::move(row));
    }
    rememberStop(rows, streamId);
    setMessages(std::move(rows));
}

void ChatViewModel::clearSendState() {
    if (m_active && m_active->stream) {
        m_active->stream->cancel();
        m_active->stream->deleteLater();
    }
    m_active.reset();
    setIsSending(false);
    setIsLoading(m_isLoadingConversation);
}

void ChatViewModel::endSending() {
    if (!m_active)
        return;
    const std::optional<QString> conversationId = m_active->conversationId;
    QPointer<AppState> state = m_active->state;
    clearSendState();
    if (state && conversationId) {
        launch([](QPointer<AppState> state, QString id) -> QCoro::Task<> {
            co_await state->reloadConversations(id);
            if (state)
                co_await state->refreshCredits();
        }(state, *conversationId));
    }
    showPendingView();
}

void ChatViewModel::abandonSend() {
    if (!m_active)
        return;
    const QString streamId = m_active->streamId;
    clearSendState();
    QList<Message> rows = m_messages;
    if (rows.removeIf([&](const Message& row) { return row.id == streamId; }) > 0)
        setMessages(std::move(rows));
}

void ChatViewModel::showPendingView() {
    if (!m_pendingView)
        return;
    const std::optional<QString> view = *m_pendingView;
    m_pendingView.reset();
    if (view)
        launch(loadConversation(view));
    else
        resetToWelcome();
}

void ChatViewModel::regenerate(AppState& state) {
    if (m_messages.isEmpty() || !canRegenerate(m_messages.back(), m_messages, isSendingInProgress()) ||
        m_isLoadingConversation)
        return;
    // The reply on screen is the one replaced, so the conversation on screen is the one asked.
    if (!m_loadedConversationId)
        return;
    const ModelChoice choice = modelChoice(state);
    APIRequest request;
    try {
        request = ChatSendRequest::regenerateRequest(m_api, *m_loadedConversationId, choice.model,
                                                     choice.effort, choice.levels);
    } catch (const Error&) {
        return;
    }
    ActiveSend& send = m_active.emplace();
    send.generation = ++m_sendGeneration;
    send.isRegenerate = true;
    send.model = choice.model;
    send.effort = choice.effort;
    send.conversationId = m_loadedConversationId;
    send.startedAt = QDateTime::currentDateTimeUtc();
    send.state = &state;
    send.streamId = QStringLiteral("regen-") + rowStamp();
    setIsSending(true);
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    QList<Message> rows = m_messages;
    send.replacedIndex = rows.size() - 1;
    send.replacedRow = rows.takeLast();
    setMessages(std::move(rows));
    launch(openStream(send.generation, std::move(request)));
}

AnalyticsService& ChatViewModel::analytics() {
    return m_analytics ? *m_analytics : AnalyticsService::shared();
}

void ChatViewModel::trackResponseCompleted(const ActiveSend& send) {
    const std::optional<QString> effort =
        send.effort ? std::optional<QString>(reasoning::rawValue(*send.effort)) : std::nullopt;
    analytics().track(AnalyticsEvent::chatResponseCompleted(
        send.model, effort, int(send.attachmentCount), send.createsConversation,
        send.startedAt.msecsTo(QDateTime::currentDateTimeUtc())));
}

QCoro::Task<std::optional<QString>> ChatViewModel::deleteInStore(AppState& state, QString id) {
    // The store reports a failed delete only through its own notice and by keeping the conversation.
    QPointer<AppState> store(&state);
    const auto listed = [&] {
        return std::any_of(store->conversations().begin(), store->conversations().end(),
                           [&](const Conversation& c) { return c.id == id; });
    };
    const bool wasListed = listed();
    bool reported = false;
    const QMetaObject::Connection watch =
        connect(&state, &AppState::errorMessageChanged, &state, [&reported] { reported = true; });
    co_await state.deleteConversation(id);
    if (!store)
        co_return std::nullopt;
    disconnect(watch);
    if (reported || (wasListed && listed()))
        co_return store->errorMessage().value_or(QStringLiteral("Could not delete this chat."));
    co_return std::nullopt;
}

// Actions on the conversation as a whole

QCoro::Task<> ChatViewModel::deleteConversation(AppState& state) {
    if (!m_loadedConversationId)
        co_return;
    const QString id = *m_loadedConversationId;
    QPointer<ChatViewModel> self(this);
    setIsDeleting(true);
    const std::optional<QString> failure = co_await deleteInStore(state, id);
    if (!self)
        co_return;
    setIsDeleting(false);
    // Only the conversation still on screen is changed; another one shown meanwhile stays as it is.
    if (!isShown(id))
        co_return;
    if (failure) {
        setErrorMessage(failure);
        co_return;
    }
    m_endings.erase(id);
    m_storedEndings.forgetConversation(id);
    if (m_active && m_active->conversationId == id)
        abandonSend();
    ++m_loadGeneration;
    setMessages({welcomeMessage()});
    m_loadedConversationId.reset();
    setLoadError(std::nullopt);
    forgetConversationState();
    showPendingView();
}

QCoro::Task<> ChatViewModel::shareConversation() {
    if (!m_loadedConversationId || m_isSharing)
        co_return;
    const QString id = *m_loadedConversationId;
    QPointer<ChatViewModel> self(this);
    setIsSharing(true);
    try {
        const QString token = co_await m_chat.shareConversation(id);
        if (!self)
            co_return;
        analytics().track(AnalyticsEvent::chatShared());
        if (isShown(id)) {
            m_shareConversationId = id;
            setShareLink(shareLinkURL(token, m_webBaseURL));
            setShareStatusMessage(std::nullopt);
            setShowShareSheet(true);
        }
    } catch (const Error& error) {
        if (!self)
            co_return;
        if (isShown(id))
            setErrorMessage(QStringLiteral("Could not create share link: ") + error.message());
    }
    setIsSharing(false);
}

QCoro::Task<> ChatViewModel::stopSharing() {
    // The link on the sheet belongs to the conversation it was made for.
    const std::optional<QString> target =
        m_shareConversationId ? m_shareConversationId : m_loadedConversationId;
    if (!target || m_isStoppingShare)
        co_return;
    const QString id = *target;
    QPointer<ChatViewModel> self(this);
    setIsStoppingShare(true);
    const auto stillShown = [this, id] {
        return (m_shareConversationId ? m_shareConversationId : m_loadedConversationId) == id;
    };
    try {
        co_await m_chat.unshareConversation(id);
        if (!self)
            co_return;
        if (stillShown()) {
            setShareLink(QString());
            setShareStatusMessage(QStringLiteral("Link disabled"));
        }
    } catch (const Error& error) {
        if (!self)
            co_return;
        if (stillShown())
            setShareStatusMessage(QStringLiteral("Could not stop sharing: ") + error.message());
    }
    setIsStoppingShare(false);
}

QCoro::Task<> ChatViewModel::loadInstructions() {
    if (!m_loadedConversationId)
        co_return;
    const QString id = *m_loadedConversationId;
    QPointer<ChatViewModel> self(this);
    setInstructionsDraft(m_conversationInstructions.value_or(QString()));
    setShowInstructionsSheet(true);
    setIsLoadingInstructions(true);
    try {
        const std::optional<QString> instructions = co_await m_chat.fetchInstructions(id);
        if (!self)
            co_return;
        if (m_showInstructionsSheet && isShown(id)) {
            setConversationInstructions(instructions);
            setInstructionsDraft(instructions.value_or(QString()));
        }
    } catch (const Error&) {
        if (!self)
            co_return;
        if (isShown(id)) {
            setShowInstructionsSheet(false);
            setErrorMessage(QStringLiteral("Could not load the instructions for this chat."));
        }
    }
    setIsLoadingInstructions(false);
}

QCoro::Task<> ChatViewModel::saveInstructions() {
    if (!m_loadedConversationId || m_isSavingInstructions)
        co_return;
    const QString id = *m_loadedConversationId;
    QPointer<ChatViewModel> self(this);
    setIsSavingInstructions(true);
    try {
        const std::optional<QString> stored = co_await m_chat.updateInstructions(id, m_instructionsDraft);
        if (!self)
            co_return;
        analytics().track(AnalyticsEvent::conversationInstructionsUpdated(stored.has_value()));
        if (isShown(id)) {
            setConversationInstructions(stored);
            setShowInstructionsSheet(false);
        }
    } catch (const Error&) {
        if (!self)
            co_return;
        if (isShown(id))
            setErrorMessage(QStringLiteral("Could not save the instructions for this chat."));
    }
    setIsSavingInstructions(false);
}

} // namespace quorlai
