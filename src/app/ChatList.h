#pragma once

#include "app/AppStateServices.h"
#include "chat/Conversation.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

namespace quorlai {

// The account's chat conversations: the list, the selected one or a new chat pending, the history
// search, and creating and deleting chats. Main thread only.
//
// Replies of older requests never win: dropPending() drops everything still running, and the list and
// the search each drop replies that a newer request, create or delete has overtaken.
class ChatList : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> selectedConversationId READ selectedConversationId WRITE
                   setSelectedConversationId NOTIFY selectedConversationIdChanged)
    Q_PROPERTY(
        bool isNewChatPending READ isNewChatPending WRITE setIsNewChatPending NOTIFY isNewChatPendingChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY
                   errorMessageChanged)
    Q_PROPERTY(bool isSearchingHistory READ isSearchingHistory NOTIFY isSearchingHistoryChanged)

public:
    explicit ChatList(const AppStateServices& services, QObject* parent = nullptr);

    const std::vector<Conversation>& conversations() const { return m_conversations; }
    const std::optional<QString>& selectedConversationId() const { return m_selectedConversationId; }
    void setSelectedConversationId(std::optional<QString> id);
    bool isNewChatPending() const { return m_isNewChatPending; }
    void setIsNewChatPending(bool pending);
    // The user asked for a new chat: pending, nothing selected, and `newChatStarted` even when a new
    // chat is on screen already, so that the chat screen starts afresh.
    void startNewChat();
    const std::optional<std::vector<Conversation>>& historySearchResults() const {
        return m_historySearchResults;
    }
    bool isSearchingHistory() const { return m_isSearchingHistory; }
    // What the last create or delete that failed said.
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);

    QCoro::Task<> loadConversations(int attempts = 3);
    QCoro::Task<std::optional<Conversation>> createConversation(QString title, ConversationKind kind);
    QCoro::Task<> deleteConversation(QString id);
    // Moves the conversation to the front and reloads the list.
    QCoro::Task<> reloadConversations(QString id);
    QCoro::Task<> searchHistory(QString query);
    // After the service deleted every chat: an empty list, nothing selected, a new chat pending. A list
    // reload still running cannot bring them back.
    void clearAllConversations();

    // Sign-out: replies of requests still running are dropped; clear() forgets the account's chats.
    void dropPending() { ++m_sessionGeneration; }
    void clear();

Q_SIGNALS:
    void conversationsChanged();
    void selectedConversationIdChanged();
    void isNewChatPendingChanged();
    void newChatStarted();
    void historySearchResultsChanged();
    void isSearchingHistoryChanged();
    void errorMessageChanged();

private:
    void setConversations(std::vector<Conversation> list);
    void setHistorySearchResults(std::optional<std::vector<Conversation>> results);
    void setIsSearchingHistory(bool searching);
    // Drops conversations deleted during this session, and every conversation that is not a chat.
    std::vector<Conversation> listedChats(const std::vector<Conversation>& reply) const;

    const AppStateServices& m_services;
    std::vector<Conversation> m_conversations;
    std::optional<QString> m_selectedConversationId;
    bool m_isNewChatPending = false;
    std::optional<std::vector<Conversation>> m_historySearchResults;
    bool m_isSearchingHistory = false;
    std::optional<QString> m_errorMessage;

    quint64 m_sessionGeneration = 0;
    // Raised by every list request and by every create or delete that lands: only the newest list wins.
    quint64 m_listGeneration = 0;
    QSet<QString> m_deletedConversationIds;
    quint64 m_searchGeneration = 0;
};

} // namespace quorlai
