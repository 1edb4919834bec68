#include "app/SendEndings.h"

#include "base/Error.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "chat/ChatSendRequest.h"
#include "chat/ChatService.h"

#include <QPointer>
#include <algorithm>
#include <iterator>

namespace quorlai {
namespace {

// The stored text of a message sent with `prompt` (an attachment-only message is stored with a stand-in).
bool storedAs(const ChatMessage& stored, const QString& prompt) {
    const QString words = text::trimmed(prompt);
    return text::trimmed(stored.content) == words ||
           (words.isEmpty() && stored.content == QLatin1String(ChatSendRequest::attachmentOnlyContent));
}

} // namespace

SendEndings::Fetch SendEndings::fetch(ChatService& chat) {
    return [&chat](QString id) -> QCoro::Task<std::vector<ChatMessage>> {
        co_return (co_await chat.fetchConversation(std::move(id))).messages;
    };
}

SendEndings::SendEndings(Fetch fetch, QString folder, QObject* parent)
    : QObject(parent), m_fetch(std::move(fetch)), m_stored(std::move(folder)) {
    m_stored.setWriteFailureHandler(this, [this](const QString& reason) { Q_EMIT notSaved(reason); });
}

void SendEndings::setAccount(const std::optional<QString>& accountKey) {
    m_stored.setAccount(accountKey);
}

void SendEndings::sendFailed(const QString& conversationId, const QString& prompt, bool handedBack) {
    m_endings[conversationId].push_back(
        Ending{handedBack ? Ending::Kind::handedBack : Ending::Kind::failed, prompt, {}});
    launch(keep(ChatEndings::Ending::Kind::failed, conversationId, prompt, 0));
}

void SendEndings::replyStopped(const QString& conversationId, const QString& prompt, const QString& partial,
                               bool sent) {
    m_endings[conversationId].push_back(Ending{Ending::Kind::stopped, prompt, partial});
    // A stop before the request went out left nothing on the service to mark.
    if (sent)
        launch(keep(ChatEndings::Ending::Kind::stopped, conversationId, prompt, partial.size()));
}

void SendEndings::forgetConversation(const QString& conversationId) {
    m_endings.erase(conversationId);
    m_stored.forgetConversation(conversationId);
}

void SendEndings::apply(const QString& conversationId, const std::vector<ChatMessage>& stored,
                        QList<Message>& rows) const {
    applyStored(conversationId, stored, rows);
    applyThisRun(conversationId, rows);
}

// Finds the stored message a send that did not complete belongs to and keeps its ending with the
// account, for the next run: the latest message with its words (for a failed send, the latest one left
// unanswered; a message sent meanwhile may already follow it). A send the service never stored leaves
// nothing to find, or finds an earlier failure of the same words, which is kept already.
QCoro::Task<> SendEndings::keep(ChatEndings::Ending::Kind kind, QString conversationId, QString prompt,
                                qsizetype shownLength) {
    QPointer<SendEndings> self(this);
    std::optional<std::vector<ChatMessage>> content;
    try {
        content = co_await m_fetch(conversationId);
    } catch (const Error& error) {
        qInfo().noquote() << "SendEndings: could not keep how a send ended:" << error.message();
    }
    if (!self || !content)
        co_return;
    const bool failed = kind == ChatEndings::Ending::Kind::failed;
    const std::vector<ChatMessage>& stored = *content;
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
    m_stored.record(std::move(ending));
}

void SendEndings::applyStored(const QString& conversationId, const std::vector<ChatMessage>& stored,
                              QList<Message>& rows) const {
    for (const ChatEndings::Ending& ending : m_stored.endings(conversationId)) {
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

void SendEndings::applyThisRun(const QString& conversationId, QList<Message>& rows) const {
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

} // namespace quorlai
