/*
 * Drives the open chat: it loads a conversation into the list rows, sends messages and follows the
 * streamed reply. A send lives in m_active from send or regenerate until clearSendState resets it;
 * a new message goes through runSend, then openStream, then the stream handlers. Loads and sends
 * carry a generation number that is compared after a suspension, so late results are dropped.
 * While m_active is set, a newly chosen view waits in m_pendingView, which showPendingView opens
 * once the send has ended.
 */
#include "app/ChatViewModel.h"

#include "api/APIError.h"
#include "api/AppConfig.h"
#include "app/AccountSession.h"
#include "app/AnalyticsEvent.h"
#include "app/AppState.h"
#include "app/ChatList.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "chat/ChatSendRequest.h"
#include "chat/ChatStream.h"
#include "chat/ModelCatalog.h"

#include <algorithm>

namespace quorlai {
namespace {

QString newRowId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// The parts get a callback instead of an id, so they read the conversation on screen at the time
// they act. m_loadedConversationId is declared after them and so is built later: the callbacks
// must not run during construction. m_chat has to stay declared before the parts built from it.
ChatViewModel::ChatViewModel(APIClient& api, QString webBaseURL, Track track, QObject* parent)
    : QObject(parent), m_api(api), m_chat(api), m_baseURL(api.baseURL()), m_track(std::move(track)),
      m_sharing(ChatSharing::service(m_chat), std::move(webBaseURL),
                [this] { return m_loadedConversationId; }),
      m_instructions(ChatInstructions::service(m_chat), [this] { return m_loadedConversationId; }),
      m_deletion([this] { return m_loadedConversationId; }), m_endings(SendEndings::fetch(m_chat)) {
    connect(&m_composer, &ChatComposer::selectedFilesChanged, this, &ChatViewModel::selectedFilesChanged);
    // Files that were not attached are told in the chat's notice, until a later attach goes through.
    connect(&m_composer, &ChatComposer::noticeRaised, this,
            [this](const QString& notice) { setErrorMessage(notice); });
    // Cleared only if this notice is still the one showing, so a message set since then stays up.
    connect(&m_composer, &ChatComposer::noticeWithdrawn, this, [this](const QString& notice) {
        if (m_errorMessage == notice)
            setErrorMessage(std::nullopt);
    });
    connect(&m_sharing, &ChatSharing::linkCreated, this,
            [this] { this->track(AnalyticsEvent::chatShared()); });
    connect(&m_instructions, &ChatInstructions::saved, this,
            [this](bool isSet) { this->track(AnalyticsEvent::conversationInstructionsUpdated(isSet)); });
    // What went wrong with the link or the instructions of the conversation on screen shows in its notice.
    connect(&m_sharing, &ChatSharing::failed, this,
            [this](const QString& message) { setErrorMessage(message); });
    connect(&m_instructions, &ChatInstructions::failed, this,
            [this](const QString& message) { setErrorMessage(message); });
    connect(&m_deletion, &ChatDeletion::failed, this,
            [this](const QString& message) { setErrorMessage(message); });
    // A send into the deleted conversation is dropped first, because showPendingView can open
    // nothing while m_active is set.
    connect(&m_deletion, &ChatDeletion::deleted, this, [this](const QString& id) {
        m_endings.forgetConversation(id);
        if (m_active && m_active->conversationId == id)
            abandonSend();
        showWelcome();
        showPendingView();
    });
    connect(&m_endings, &SendEndings::notSaved, this, &ChatViewModel::endingsNotSaved);
}

ChatViewModel::~ChatViewModel() = default;

void ChatViewModel::setAccount(const std::optional<QString>& userId) {
    m_endings.setAccount(userId ? std::optional(ChatEndings::accountKey(m_baseURL, *userId)) : std::nullopt);
}

// Showing a conversation

void ChatViewModel::showWelcome() {
    // Makes a load still in flight fail its generation check, so its rows cannot replace the
    // welcome row.
    ++m_loadGeneration;
    m_isLoadingConversation = false;
    m_rows.reset({ConversationModel::welcomeMessage()});
    m_loadedConversationId.reset();
    setLoadError(std::nullopt);
    m_instructions.reset();
    m_sharing.forget();
}

void ChatViewModel::resetToWelcome() {
    if (m_active) {
        // Fills the outer optional with an empty inner one, meaning "a new chat is wanted".
        // Assigning std::nullopt would instead empty the outer one and lose the choice.
        m_pendingView.emplace(std::nullopt);
        return;
    }
    m_composer.clear();
    setErrorMessage(std::nullopt);
    showWelcome();
}

// Shows the conversation with this id, or a new chat for none. The id and the loading state are
// set before the fetch; the rows change only when the fetch has ended and no later choice was
// made.
QCoro::Task<> ChatViewModel::loadConversation(std::optional<QString> id) {
    if (m_active) {
        // The reply on screen finishes first; then this choice is shown.
        m_pendingView = id;
        co_return;
    }
    if (!id) {
        setIsLoading(false);
        showWelcome();
        co_return;
    }
    // A conversation that failed to load is fetched again when chosen again.
    if (m_loadedConversationId == id && !m_loadError)
        co_return;
    // Choosing A and then B from a fresh start gives A generation 1 and B generation 2; when A's
    // answer arrives, 1 no longer matches and it is ignored.
    const quint64 generation = ++m_loadGeneration;
    m_isLoadingConversation = true;
    setIsLoading(true);
    // Set before the fetch, so choosing the same conversation again while it loads returns at the
    // check above instead of fetching twice.
    m_loadedConversationId = id;
    setLoadError(std::nullopt);
    m_instructions.reset();
    m_sharing.forget();

    // The view model can be destroyed while the fetch is suspended, so self is tested before any
    // member is touched.
    QPointer<ChatViewModel> self(this);
    std::optional<ChatService::ConversationContent> content;
    std::optional<LoadError> failure;
    try {
        content = co_await m_chat.fetchConversation(*id);
    } catch (const APIError& error) {
        // A 404 gets the fixed unavailable text and is marked missing; other failures keep their
        // own message.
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
        m_rows.reset({});
        setLoadError(failure);
        co_return;
    }
    // The notice about an unloaded chat no longer holds once the content is here. Other notices
    // are left for the user.
    if (m_errorMessage == QLatin1String(notLoadedMessage))
        setErrorMessage(std::nullopt);
    m_instructions.setConversationInstructions(content->instructions);
    QList<Message> rows;
    for (const ChatMessage& message : content->messages)
        rows.push_back(ConversationModel::fromChatMessage(message, m_baseURL));
    // Runs before the empty check, so the welcome row is added only if the list is still empty
    // with the recorded endings applied.
    m_endings.apply(*id, content->messages, rows);
    if (rows.isEmpty())
        rows.push_back(ConversationModel::welcomeMessage());
    // The pictures of stored attachments are fetched by the views that show them, once each.
    m_rows.reset(std::move(rows));
}

// Gets past the "already loaded" return in loadConversation because m_loadError is still set at
// that point.
QCoro::Task<> ChatViewModel::retryLoad() {
    if (m_loadError && m_loadedConversationId)
        co_await loadConversation(m_loadedConversationId);
}

// Sending and the streamed reply

ChatSend* ChatViewModel::activeSend(quint64 generation) {
    // The pointer leads into m_active and dies with it, so look it up again after each co_await.
    // Null means that the send has ended or another has taken its place.
    return m_active && m_active->generation == generation ? &*m_active : nullptr;
}

void ChatViewModel::sendComposer(AppState& state) {
    const QString text = text::trimmed(m_composer.inputText());
    if (text.isEmpty() && m_composer.selectedFiles().isEmpty())
        return;
    // A copy: the send empties the composer's own list before it builds the request.
    const QList<AttachmentItem> files = m_composer.selectedFiles();
    send(text, files, state, false);
}

void ChatViewModel::continueGeneration(AppState& state) {
    const QList<Message>& rows = m_rows.messages();
    if (rows.isEmpty() || !ConversationModel::canContinue(rows.back(), rows, isSendingInProgress()))
        return;
    // Passing true for continuation leaves the draft in the composer alone, and keeps failSend
    // from putting this prompt into it.
    send(QString::fromLatin1(continuePrompt), {}, state, true);
}

// Takes one send at a time: a call during a running send returns without a notice, and a refused
// call leaves the composer as it was. Once accepted, the user's row appears at once, before the
// service has answered.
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
    const ChatSend::ModelChoice choice = ChatSend::modelChoice(state);
    const QString content = text.isEmpty() && !attachments.isEmpty()
                                ? QString::fromLatin1(ChatSendRequest::attachmentOnlyContent)
                                : text;

    ChatSend& send = m_active.emplace(
        ChatSend::start(++m_sendGeneration, state, choice, m_loadedConversationId, "stream"));
    send.isContinuation = continuation;
    // Must be noted now: runSend fills in conversationId for a new chat, after which this test
    // would give false.
    send.createsConversation = !send.conversationId;
    send.attachmentCount = attachments.size();
    send.userRowId = newRowId();
    // The text and files are kept so that failSend can give them back to the composer.
    send.sentText = text;
    send.sentFiles = attachments;

    setIsSending(true);
    setIsLoading(true);
    if (!continuation)
        m_composer.clear();
    setErrorMessage(std::nullopt);
    m_rows.remove(QString::fromLatin1(ConversationModel::welcomeId));
    Message user;
    user.id = send.userRowId;
    user.text = text;
    user.isUser = true;
    if (!attachments.isEmpty())
        user.attachments = attachments;
    m_rows.append(std::move(user));
    // A rising count rather than a flag, so two sends in a row are two separate changes for the
    // screen.
    ++m_focusRequest;
    Q_EMIT focusRequestChanged();

    // runSend uses the active send without a null check at its start, so m_active has to be filled
    // before this call.
    launch(runSend(send.generation, chatFormFields(content, choice.model, choice.effort, choice.levels),
                   attachments, text));
}

// Creates the conversation if the send has none, builds the request and hands it to openStream.
// The parameters are taken by value because the coroutine can outlive the caller's variables.
QCoro::Task<> ChatViewModel::runSend(quint64 generation, std::map<QString, QString> fields,
                                     QList<AttachmentItem> attachments, QString text) {
    QPointer<ChatViewModel> self(this);
    ChatSend* send = activeSend(generation);
    if (!send->conversationId) {
        // The title is cut at 50 graphemes, so a character made of several code points is not
        // split.
        const QString title = text.isEmpty() ? QStringLiteral("New chat") : text::graphemePrefix(text, 50);
        QPointer<AppState> state = send->state;
        std::optional<Conversation> created;
        if (state)
            created = co_await state->chats().createConversation(title, ConversationKind::chat);
        // The earlier pointer may be stale after the wait, so it is fetched anew along with the
        // check that the send still runs.
        if (!self || !(send = activeSend(generation)))
            co_return;
        if (!created) {
            // With the app state gone, nothing was created and no reason can be read, so the
            // general sentence is used.
            const std::optional<QString> reason = state ? state->chats().errorMessage() : std::nullopt;
            failSend(generation, reason.value_or(QStringLiteral("Could not start a new chat.")));
            co_return;
        }
        // The send and the screen take the new id together; from here the share link, the
        // instructions and deletion act on this conversation.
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

// Shared by new messages and regenerated replies. It finishes the request, then opens the stream
// whose callbacks drive the handlers below.
QCoro::Task<> ChatViewModel::openStream(quint64 generation, APIRequest request) {
    QPointer<ChatViewModel> self(this);
    request = co_await ChatSendRequest::finish(m_api, std::move(request));
    ChatSend* send = self ? activeSend(generation) : nullptr;
    if (!send)
        co_return;
    // A stop asked for before the stream existed only raised the flag; it takes effect here, and
    // the stream is not opened.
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
    // Owned by the view model, so it cannot outlive it; after finishing, it deletes itself through
    // the connection below.
    auto* stream = new ChatStream(std::move(callbacks), this);
    connect(stream, &ChatStream::finished, stream, &QObject::deleteLater);
    // Stored before start, so that clearSendState can find and cancel the stream if a callback
    // ends the send early.
    send->stream = stream;
    stream->start(request, m_api);
}

// Adds the reply's row, under the id that later chunks look for. isSending stays true; only the
// waiting state ends.
void ChatViewModel::handleFirstToken(quint64 generation) {
    ChatSend* send = activeSend(generation);
    if (!send)
        return;
    setIsLoading(false);
    Message row;
    row.id = send->streamId;
    row.isStreaming = true;
    row.model = send->model;
    m_rows.append(std::move(row));
}

void ChatViewModel::handleToken(quint64 generation, const QString& chunk) {
    ChatSend* send = activeSend(generation);
    if (!send)
        return;
    // Only the reply's own row changes.
    if (const qsizetype row = m_rows.indexOf(send->streamId); row >= 0)
        m_rows.appendText(row, chunk);
}

// Settles the reply's row: a final text replaces the streamed row, or is appended if no row was
// made, and a streamed row whose final text is empty is removed with a notice.
void ChatViewModel::handleStreamDone(quint64 generation, const nlohmann::json& result) {
    ChatSend* send = activeSend(generation);
    if (!send)
        return;
    const qsizetype at = m_rows.indexOf(send->streamId);
    const Message row = send->finalRow(result, at >= 0 ? m_rows.messages()[at].text : QString());
    const bool completed = !row.text.isEmpty();
    if (at >= 0 && !completed) {
        m_rows.removeAt(at);
        setErrorMessage(QString::fromLatin1(emptyReplyText));
    } else if (at >= 0) {
        m_rows.replace(at, row);
    } else if (completed) {
        m_rows.append(row);
    }
    // Has to come before endSending, which resets the m_active that send points into. Regenerated
    // replies are not reported.
    if (completed && !send->isRegenerate)
        track(send->completedEvent());
    endSending();
}

void ChatViewModel::handleStreamError(quint64 generation, const StreamError& error) {
    ChatSend* send = activeSend(generation);
    if (!send)
        return;
    // An error that follows a stop request counts as the stop, so the partial reply is kept and no
    // error shows.
    if (send->stopRequested) {
        finishStreamingMessage(send->streamId, send->model);
        endSending();
        return;
    }
    const QString text = streamErrorMessage(error);
    failSend(generation, send->isRegenerate ? QStringLiteral("Could not regenerate: ") + text : text);
}

// Undoes what the send put on screen, then shows the message. The copy keeps its details usable
// however m_active changes.
void ChatViewModel::failSend(quint64 generation, const QString& message) {
    ChatSend* send = activeSend(generation);
    if (!send)
        return;
    const ChatSend failed = *send;
    m_rows.remove(failed.streamId);
    // Puts back the reply that regenerate took out. With four rows it was at index 3; three
    // remain, 3 <= 3 holds, and it returns to the end.
    if (failed.isRegenerate && failed.replacedRow && m_rows.indexOf(failed.replacedRow->id) < 0 &&
        failed.replacedIndex <= m_rows.messages().size())
        m_rows.insert(failed.replacedIndex, *failed.replacedRow);
    // The message goes back into an untouched composer, so it can be sent again as it was; otherwise
    // it stays, marked, with its own way to go again.
    if (!failed.isRegenerate) {
        const bool handBack = !failed.isContinuation && m_composer.isEmpty();
        if (handBack) {
            m_rows.remove(failed.userRowId);
            m_composer.restore(failed.sentText, failed.sentFiles);
        } else if (const qsizetype row = m_rows.indexOf(failed.userRowId); row >= 0) {
            m_rows.setSendFailed(row);
        }
        // Without an id the conversation was never created, so there is nothing to record the
        // failure under.
        if (failed.conversationId)
            m_endings.sendFailed(*failed.conversationId, failed.sentText, handBack);
    }
    // A failed first message that was handed back leaves no rows, so the welcome row returns.
    if (m_rows.messages().isEmpty())
        m_rows.append(ConversationModel::welcomeMessage());
    // Before showPendingView, since loadConversation would only park the choice again while
    // m_active is set.
    clearSendState();
    setErrorMessage(message);
    showPendingView();
}

// Takes the failed row out and sends its content as a new row with a new id. Loading counts as
// busy here because send would refuse then, after the row had already been removed.
void ChatViewModel::retry(const QString& rowId, AppState& state) {
    const qsizetype at = m_rows.indexOf(rowId);
    if (at < 0 ||
        !ConversationModel::canRetry(m_rows.messages()[at], isSendingInProgress() || m_isLoadingConversation))
        return;
    // A copy, because removeAt destroys the row it comes from.
    const Message failed = m_rows.messages()[at];
    m_rows.removeAt(at);
    send(failed.text, failed.attachments.value_or(QList<AttachmentItem>()), state, true);
}

void ChatViewModel::stopGenerating() {
    if (!m_active)
        return;
    // If no stream is open yet, this flag is all that happens now; openStream reads it later.
    m_active->stopRequested = true;
    if (ChatStream* stream = m_active->stream) {
        // A cancelled stream reports nothing more, so the reply is finished here.
        stream->cancel();
        stream->deleteLater();
        finishStreamingMessage(m_active->streamId, m_active->model);
        endSending();
    }
}

// Replaces the streamed row with one that keeps its text and model but is marked aborted. If no
// text had arrived, an empty row is added instead. Call it before endSending, as it reads the
// conversation id from m_active.
void ChatViewModel::finishStreamingMessage(const QString& streamId, const QString& model) {
    Message row;
    row.id = streamId;
    row.finishReason = QStringLiteral("aborted");
    qsizetype at = m_rows.indexOf(streamId);
    if (at >= 0) {
        row.text = m_rows.messages()[at].text;
        row.model = m_rows.messages()[at].model;
        m_rows.replace(at, std::move(row));
    } else {
        row.model = model;
        m_rows.append(std::move(row));
        at = m_rows.messages().size() - 1;
    }
    if (!m_active || !m_active->conversationId)
        return;
    // Kept with the words it answered, so that the conversation shows it stopped when it is shown again.
    const QList<Message>& rows = m_rows.messages();
    // Walks up to the nearest user row. With question, reply, question and stopped reply, at is 3
    // and the search ends at 2.
    for (qsizetype prompt = at - 1; prompt >= 0; --prompt)
        if (rows[prompt].isUser) {
            m_endings.replyStopped(*m_active->conversationId, rows[prompt].text, rows[at].text,
                                   m_active->stream != nullptr);
            break;
        }
}

void ChatViewModel::clearSendState() {
    if (m_active && m_active->stream) {
        m_active->stream->cancel();
        m_active->stream->deleteLater();
    }
    m_active.reset();
    setIsSending(false);
    // Falls back to the state of the conversation load instead of plain false, so a load in
    // progress keeps its indicator.
    setIsLoading(m_isLoadingConversation);
}

void ChatViewModel::endSending() {
    if (!m_active)
        return;
    // Copied out first, since clearSendState destroys the send that holds them.
    const std::optional<QString> conversationId = m_active->conversationId;
    QPointer<AppState> state = m_active->state;
    clearSendState();
    if (state && conversationId) {
        // The lambda captures nothing: its parameters are copied into the coroutine, while
        // captures would be gone with the temporary lambda at the first suspension. state is
        // tested again after the reload for the same kind of wait.
        launch([](QPointer<AppState> state, QString id) -> QCoro::Task<> {
            co_await state->chats().reloadConversations(id);
            if (state)
                co_await state->account().refreshCredits();
        }(state, *conversationId));
    }
    showPendingView();
}

// Drops the send without recording an ending or refreshing the chat list; the caller decides what
// to show next.
void ChatViewModel::abandonSend() {
    if (!m_active)
        return;
    const QString streamId = m_active->streamId;
    clearSendState();
    m_rows.remove(streamId);
}

void ChatViewModel::showPendingView() {
    if (!m_pendingView)
        return;
    const std::optional<QString> view = *m_pendingView;
    // Emptied before acting, so the same choice is not opened again when a later send ends.
    m_pendingView.reset();
    if (view)
        launch(loadConversation(view));
    else
        resetToWelcome();
}

void ChatViewModel::regenerate(AppState& state) {
    const QList<Message>& rows = m_rows.messages();
    if (rows.isEmpty() || !ConversationModel::canRegenerate(rows.back(), rows, isSendingInProgress()) ||
        m_isLoadingConversation)
        return;
    // The reply on screen is the one replaced, so the conversation on screen is the one asked.
    if (!m_loadedConversationId)
        return;
    const ChatSend::ModelChoice choice = ChatSend::modelChoice(state);
    APIRequest request;
    try {
        // Built before any row or send state changes, so an error here leaves the reply on screen
        // untouched.
        request = ChatSendRequest::regenerateRequest(m_api, *m_loadedConversationId, choice.model,
                                                     choice.effort, choice.levels);
    } catch (const Error&) {
        return;
    }
    ChatSend& send =
        m_active.emplace(ChatSend::start(++m_sendGeneration, state, choice, m_loadedConversationId, "regen"));
    send.isRegenerate = true;
    setIsSending(true);
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    // Index and row are saved before the removal, because rows refers to the live list and
    // failSend needs both to restore the reply.
    send.replacedIndex = rows.size() - 1;
    send.replacedRow = rows.back();
    m_rows.removeAt(send.replacedIndex);
    launch(openStream(send.generation, std::move(request)));
}

void ChatViewModel::track(const AnalyticsEvent& event) const {
    if (m_track)
        m_track(event);
}

} // namespace quorlai
