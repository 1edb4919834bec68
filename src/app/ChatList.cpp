/*
 * Keeps the list of chats, the selection and the history search in step with the service while
 * several requests may be running. Each request notes counters before it waits and compares them
 * afterwards: m_sessionGeneration covers all requests, m_listGeneration the list and
 * m_searchGeneration the search. A reply whose number no longer matches is dropped. Ids deleted in
 * this session are also kept, and listedChats() filters list and search replies against them.
 */
#include "app/ChatList.h"

#include "app/RetryPause.h"
#include "base/Error.h"
#include "base/Text.h"
#include "chat/ChatService.h"

#include <QPointer>
#include <algorithm>

namespace quorlai {

ChatList::ChatList(const AppStateServices& services, QObject* parent)
    : QObject(parent), m_services(services) {}

// Leaves the generation counters alone, so dropPending() has to be called as well to keep running
// requests from filling the list again.
void ChatList::clear() {
    m_deletedConversationIds.clear();
    setConversations({});
    setHistorySearchResults(std::nullopt);
    setSelectedConversationId(std::nullopt);
    setErrorMessage(std::nullopt);
}

void ChatList::setConversations(std::vector<Conversation> list) {
    m_conversations = std::move(list);
    Q_EMIT conversationsChanged();
}

void ChatList::clearAllConversations() {
    // A list request still running now holds an older number, and its reply is dropped.
    ++m_listGeneration;
    setConversations({});
    setSelectedConversationId(std::nullopt);
    setIsNewChatPending(true);
}

void ChatList::setSelectedConversationId(std::optional<QString> id) {
    if (id == m_selectedConversationId)
        return;
    m_selectedConversationId = std::move(id);
    Q_EMIT selectedConversationIdChanged();
}

void ChatList::setIsNewChatPending(bool pending) {
    if (pending == m_isNewChatPending)
        return;
    m_isNewChatPending = pending;
    Q_EMIT isNewChatPendingChanged();
}

void ChatList::startNewChat() {
    // Pending is set before the selection goes, so whoever hears selectedConversationIdChanged
    // already sees that a new chat is meant.
    setIsNewChatPending(true);
    setSelectedConversationId(std::nullopt);
    Q_EMIT newChatStarted();
}

void ChatList::setErrorMessage(std::optional<QString> message) {
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void ChatList::setHistorySearchResults(std::optional<std::vector<Conversation>> results) {
    // Only none after none is silent. Actual results are announced even when they equal the last
    // ones.
    if (!results && !m_historySearchResults)
        return;
    m_historySearchResults = std::move(results);
    Q_EMIT historySearchResultsChanged();
}

void ChatList::setIsSearchingHistory(bool searching) {
    if (searching == m_isSearchingHistory)
        return;
    m_isSearchingHistory = searching;
    Q_EMIT isSearchingHistoryChanged();
}

std::vector<Conversation> ChatList::listedChats(const std::vector<Conversation>& reply) const {
    std::vector<Conversation> result;
    for (const Conversation& conversation : reply) {
        if (conversation.kind == ConversationKind::chat &&
            !m_deletedConversationIds.contains(conversation.id))
            result.push_back(conversation);
    }
    return result;
}

// Tries up to `attempts` times, with a pause between tries: 3 means at most three requests and two
// pauses, and 0 or less counts as 1. When every try fails the list stays as it was and no error
// message is set.
QCoro::Task<> ChatList::loadConversations(int attempts) {
    QPointer<ChatList> self(this);
    const quint64 session = m_sessionGeneration;
    attempts = std::max(1, attempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Each try takes its own number. If this one gets 5 and a create raises the counter to 6
        // meanwhile, reply 5 is dropped, since it may lack the new chat.
        const quint64 list = ++m_listGeneration;
        std::optional<std::vector<Conversation>> reply;
        try {
            reply = co_await m_services.chat->listConversations(ConversationKind::chat);
        } catch (const Error&) {
        }
        if (!self || self->m_sessionGeneration != session)
            co_return;
        // An empty list is a reply too and ends the retries; only a thrown Error leaves `reply`
        // unset.
        if (reply) {
            // A newer list request, create or delete has overtaken this reply.
            if (list != m_listGeneration)
                co_return;
            setConversations(listedChats(*reply));
            // The first chat is picked only when nothing is selected and no new chat is pending,
            // so a reload never pulls the user out of either.
            if (!m_selectedConversationId && !m_isNewChatPending && !m_conversations.empty())
                setSelectedConversationId(m_conversations.front().id);
            co_return;
        }
        if (attempt < attempts) {
            co_await retryPause();
            if (!self || self->m_sessionGeneration != session)
                co_return;
        }
    }
}

// Gives none when the service fails or the session changed while waiting; only the failure sets
// the error message. A conversation of another kind is returned without touching the list or the
// selection.
QCoro::Task<std::optional<Conversation>> ChatList::createConversation(QString title, ConversationKind kind) {
    QPointer<ChatList> self(this);
    const quint64 session = m_sessionGeneration;
    Conversation created;
    try {
        created = co_await m_services.chat->createConversation(title, kind);
    } catch (const Error& error) {
        if (self && self->m_sessionGeneration == session)
            self->setErrorMessage(error.message());
        co_return std::nullopt;
    }
    if (!self || self->m_sessionGeneration != session)
        co_return std::nullopt;
    if (kind == ConversationKind::chat) {
        ++m_listGeneration; // a list read before the create does not hold it
        std::vector<Conversation> list = m_conversations;
        list.insert(list.begin(), created);
        // The list holds the new chat before it is selected, so listeners to the selection can
        // find it there.
        setConversations(std::move(list));
        setIsNewChatPending(false);
        setSelectedConversationId(created.id);
    }
    co_return created;
}

// Nothing is removed until the service has confirmed, so a failed delete leaves the list intact.
// Running list requests are not dropped here: their replies still count, with this id filtered out
// by listedChats().
QCoro::Task<> ChatList::deleteConversation(QString id) {
    QPointer<ChatList> self(this);
    const quint64 session = m_sessionGeneration;
    try {
        co_await m_services.chat->deleteConversation(id);
    } catch (const Error& error) {
        if (self && self->m_sessionGeneration == session)
            self->setErrorMessage(error.message());
        co_return;
    }
    if (!self || self->m_sessionGeneration != session)
        co_return;
    // Replies of list and search requests sent before the delete must not bring it back.
    m_deletedConversationIds.insert(id);
    std::vector<Conversation> list = m_conversations;
    std::erase_if(list, [&](const Conversation& c) { return c.id == id; });
    setConversations(std::move(list));
    m_services.report(AnalyticsEvent::conversationDeleted());
    if (m_selectedConversationId == id) {
        setSelectedConversationId(std::nullopt);
        setIsNewChatPending(true);
    }
    // Results on show lose the chat as well; with no search on show they stay none instead of
    // becoming an empty list.
    if (m_historySearchResults) {
        std::vector<Conversation> results = *m_historySearchResults;
        std::erase_if(results, [&](const Conversation& c) { return c.id == id; });
        setHistorySearchResults(std::move(results));
    }
}

QCoro::Task<> ChatList::reloadConversations(QString id) {
    QPointer<ChatList> self(this);
    const quint64 session = m_sessionGeneration;
    const auto found = std::find_if(m_conversations.begin(), m_conversations.end(),
                                    [&](const Conversation& c) { return c.id == id; });
    if (found != m_conversations.end()) {
        std::vector<Conversation> list = m_conversations;
        auto moved = list.begin() + (found - m_conversations.begin());
        // Brings the chat to the front and shifts those before it by one, keeping their order: A B
        // C D with C moved becomes C A B D.
        std::rotate(list.begin(), moved, moved + 1);
        setConversations(std::move(list));
    }
    // One try only. If it fails or is overtaken, the order made above stays.
    const quint64 list = ++m_listGeneration;
    try {
        auto reply = co_await m_services.chat->listConversations(ConversationKind::chat);
        if (self && self->m_sessionGeneration == session && list == self->m_listGeneration)
            self->setConversations(self->listedChats(reply));
    } catch (const Error&) {
    }
}

QCoro::Task<> ChatList::searchHistory(QString query) {
    QPointer<ChatList> self(this);
    const quint64 session = m_sessionGeneration;
    // Raised before the empty query is handled, so clearing the search text also discards a search
    // still running.
    const quint64 search = ++m_searchGeneration;
    const QString trimmedQuery = text::trimmed(query);
    if (trimmedQuery.isEmpty()) {
        setHistorySearchResults(std::nullopt);
        setIsSearchingHistory(false);
        co_return;
    }
    setIsSearchingHistory(true);
    std::vector<Conversation> results;
    try {
        results = co_await m_services.chat->listConversations(ConversationKind::chat, trimmedQuery);
    } catch (const Error&) {
        // A failed search shows as no matches, not as no search.
        results.clear();
    }
    // Only the newest search speaks, and it alone ends the searching state.
    if (!self || self->m_searchGeneration != search)
        co_return;
    // After a sign-out the results are dropped, but this is still the newest search, so no other
    // one would end the searching state.
    if (self->m_sessionGeneration != session) {
        setIsSearchingHistory(false);
        co_return;
    }
    setHistorySearchResults(listedChats(results));
    setIsSearchingHistory(false);
}

} // namespace quorlai
