#pragma once

#include "api/APIClient.h"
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
// Keeps no state; every operation throws APIError.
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
    static ChatService& shared();

    QCoro::Task<std::vector<Conversation>>
    listConversations(std::optional<ConversationKind> kind = std::nullopt,
                      std::optional<QString> search = std::nullopt, std::optional<int> limit = std::nullopt);
    QCoro::Task<Conversation> createConversation(QString title, ConversationKind kind);
    QCoro::Task<> deleteConversation(QString id);
    QCoro::Task<> deleteAllConversations();
    QCoro::Task<ConversationContent> fetchConversation(QString id);
    QCoro::Task<QString> shareConversation(QString id);
    QCoro::Task<> unshareConversation(QString id);
    QCoro::Task<SharedConversation> fetchSharedConversation(QString shareToken);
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
    APIClient& m_api;
};

} // namespace quorlai
