#pragma once

#include "api/APIClient.h"
#include "base/CancellationToken.h"
#include "chat/AIModel.h"
#include "chat/ChatMessage.h"
#include "chat/Conversation.h"
#include "chat/CreditsBalanceResponse.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

namespace quorlai {

// The client of the chat data endpoints: conversations, sharing, instructions, models and credits.
// Keeps no state; every operation throws APIError. Requests still running when the service goes away
// are stopped and end in CancelledError, so a late reply never reaches a screen or store that owned it.
class ChatService {
public:
    struct ShareResponse {
        std::optional<QString> shareToken;
        std::optional<QString> share_token;
        static ShareResponse fromJson(const nlohmann::json& json);
    };
    struct InstructionsResponse {
        std::optional<QString> instructions;
        static InstructionsResponse fromJson(const nlohmann::json& json);
    };
    struct ConversationContent {
        std::vector<ChatMessage> messages;
        std::optional<QString> instructions;
    };
    struct SharedConversation {
        std::optional<QString> title;
        std::vector<ChatMessage> messages;
    };

    explicit ChatService(APIClient& api) : m_api(api) {}
    ~ChatService() { m_closing.cancel(); }
    ChatService(const ChatService&) = delete;
    ChatService& operator=(const ChatService&) = delete;

    QCoro::Task<std::vector<Conversation>>
    listConversations(std::optional<ConversationKind> kind = std::nullopt,
                      std::optional<QString> search = std::nullopt, std::optional<int> limit = std::nullopt);
    QCoro::Task<Conversation> createConversation(QString title, ConversationKind kind);
    QCoro::Task<> deleteConversation(QString id);
    QCoro::Task<> deleteAllConversations();
    QCoro::Task<ConversationContent> fetchConversation(QString id);
    QCoro::Task<QString> shareConversation(QString id);
    QCoro::Task<> unshareConversation(QString id);
    // `cancel` stops the fetch early too, for a reader that closes before the reply comes.
    QCoro::Task<SharedConversation> fetchSharedConversation(QString shareToken, CancellationToken cancel = {});
    QCoro::Task<std::optional<QString>> fetchInstructions(QString id);
    QCoro::Task<std::optional<QString>> updateInstructions(QString id, QString instructions);
    QCoro::Task<std::vector<AIModel>> fetchModels(bool includeDisabled = false);
    QCoro::Task<CreditsBalanceResponse> fetchCredits();

    // "/api/chat/conversations" with kind, q (trimmed, at most 200 characters) + page=1, and limit.
    static QString conversationListPath(std::optional<ConversationKind> kind, std::optional<QString> search,
                                        std::optional<int> limit);
    // "/api/chat/conversations/<id>" + suffix, the id as one escaped path segment.
    static QString conversationPath(const QString& id, const QString& suffix = {});

private:
    // Sends on the client, stopped when this service goes away.
    template <typename T>
    QCoro::Task<T> send(const QString& path, const QByteArray& method,
                        const std::optional<nlohmann::json>& body = std::nullopt) {
        return m_api.send<T>(m_api.makeRequest(path, method, body), m_closing.token());
    }

    APIClient& m_api;
    CancellationSource m_closing;
};

} // namespace quorlai
