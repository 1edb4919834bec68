/*
 * Turns each chat data operation into an HTTP request on the shared client and its reply into
 * records. Paths are built by two static helpers, and most operations pass through the private
 * send, which ties the request to this service's lifetime. Where a reply can have two shapes, a
 * read is sent again and decoded the other way, while the creating POST is sent once and its one
 * reply is tried in both. Replies are then reduced to what callers need, with empty instructions
 * reported as none.
 */
#include "chat/ChatService.h"

#include "api/LenientDecoding.h"
#include "api/MessageResponse.h"
#include "base/Text.h"
#include "base/UrlEncoding.h"

namespace quorlai {
namespace {

constexpr int maxSearchCharacters = 200;

// Either a conversation itself or the wrapped reply to creating one.
struct CreatedConversationReply {
    // When this is set, `wrapped` holds only defaults, so `bare` has to be tested first.
    std::optional<Conversation> bare;
    CreateConversationResponse wrapped;

    static CreatedConversationReply fromJson(const nlohmann::json& json) {
        // The bare shape is tried first. If the wrapped reading fails as well, its exception
        // leaves this function and the operation fails.
        try {
            return {Conversation::fromJson(json), {}};
        } catch (const DecodingError&) {
            return {std::nullopt, CreateConversationResponse::fromJson(json)};
        }
    }
};

} // namespace

ChatService::ShareResponse ChatService::ShareResponse::fromJson(const nlohmann::json& json) {
    return {decode::optionalText(json, "shareToken"), decode::optionalText(json, "share_token")};
}

ChatService::InstructionsResponse ChatService::InstructionsResponse::fromJson(const nlohmann::json& json) {
    return {decode::optionalText(json, "instructions")};
}

// With no kind, the search "  cats " and a limit of 20, the query holds q=cats, page=1 and
// limit=20, in that order. A blank search counts as none and leaves out the page too.
QString ChatService::conversationListPath(std::optional<ConversationKind> kind, std::optional<QString> search,
                                          std::optional<int> limit) {
    QList<QPair<QString, QString>> items;
    if (kind)
        items.push_back({QStringLiteral("kind"), conversationKindText(*kind)});
    const QString trimmed = text::trimmed(search.value_or(QString()));
    if (!trimmed.isEmpty()) {
        // Trimming comes before the cut, so outer blanks do not use up the 200 characters.
        items.push_back({QStringLiteral("q"), text::graphemePrefix(trimmed, maxSearchCharacters)});
        items.push_back({QStringLiteral("page"), QStringLiteral("1")});
    }
    if (limit)
        items.push_back({QStringLiteral("limit"), QString::number(*limit)});
    const QString path = QStringLiteral("/api/chat/conversations");
    return items.isEmpty() ? path : path + u'?' + url::query(items);
}

QString ChatService::conversationPath(const QString& id, const QString& suffix) {
    // Encoding keeps an id with a slash or question mark from changing the path. The suffix is
    // appended unchanged, so it must bring its own leading slash.
    return QStringLiteral("/api/chat/conversations/") + url::encodeComponent(id) + suffix;
}

QCoro::Task<std::vector<Conversation>> ChatService::listConversations(std::optional<ConversationKind> kind,
                                                                      std::optional<QString> search,
                                                                      std::optional<int> limit) {
    const QString path = conversationListPath(kind, std::move(search), limit);
    // The asking again happens after a reply: kept in the frame, as this service may be gone by then.
    APIClient& api = m_api;
    // Taken before the first wait for the same reason as the client: the second request must not
    // read a member.
    const CancellationToken closing = m_closing.token();
    try {
        co_return co_await api.send<std::vector<Conversation>>(api.makeRequest(path, "GET"), closing);
    } catch (const APIError&) {
        // The other shape: asked again and read wrapped.
    }
    // Any APIError of the first request leads here, not just one about the shape. A failure of
    // this second request reaches the caller.
    const auto wrapped = co_await api.send<ConversationListResponse>(api.makeRequest(path, "GET"), closing);
    co_return wrapped.list();
}

QCoro::Task<Conversation> ChatService::createConversation(QString title, ConversationKind kind) {
    // The doubled braces round "kind" make "meta" an object; a single pair would make it an array
    // of two texts.
    const nlohmann::json body{{"title", title.toStdString()},
                              {"meta", {{"kind", conversationKindText(kind).toStdString()}}}};
    // One POST: a second one could create a second conversation. Its reply is read in either shape.
    const auto reply =
        co_await send<CreatedConversationReply>(QStringLiteral("/api/chat/conversations"), "POST", body);
    Conversation created;
    if (reply.bare) {
        created = *reply.bare;
    } else if (reply.wrapped.conversation) {
        created = *reply.wrapped.conversation;
    } else if (reply.wrapped.id) {
        created.id = *reply.wrapped.id;
        created.title = reply.wrapped.title;
    } else {
        // The request itself succeeded at this point, so the conversation may exist on the server
        // although the caller gets an error.
        throw APIError::decodingError(QStringLiteral("The created conversation has no id."));
    }
    // A reply without a title keeps the one that was asked for.
    if (!created.title)
        created.title = title;
    // The requested kind replaces whatever kind the reply was decoded with.
    created.kind = kind;
    co_return created;
}

QCoro::Task<> ChatService::deleteConversation(QString id) {
    co_await send<MessageResponse>(conversationPath(id), "DELETE");
}

QCoro::Task<> ChatService::deleteAllConversations() {
    co_await send<MessageResponse>(QStringLiteral("/api/chat/conversations"), "DELETE");
}

QCoro::Task<ChatService::ConversationContent> ChatService::fetchConversation(QString id) {
    const auto reply = co_await send<ConversationDetailResponse>(conversationPath(id), "GET");
    ConversationContent content;
    // Messages may come from either place in the reply, but instructions come only from the
    // conversation record, so a reply with just "messages" has none.
    content.messages = reply.allMessages();
    if (reply.conversation)
        content.instructions = reply.conversation->instructions;
    co_return content;
}

QCoro::Task<QString> ChatService::shareConversation(QString id) {
    const auto reply = co_await send<ShareResponse>(conversationPath(id, QStringLiteral("/share")), "POST");
    if (reply.shareToken)
        co_return *reply.shareToken;
    if (reply.share_token)
        co_return *reply.share_token;
    // The 500 is set here and was not received: a successful reply without either token field is
    // reported like a server failure.
    throw APIError::serverError(500, QStringLiteral("No share token returned"));
}

QCoro::Task<> ChatService::unshareConversation(QString id) {
    co_await send<MessageResponse>(conversationPath(id, QStringLiteral("/share")), "DELETE");
}

QCoro::Task<ChatService::SharedConversation> ChatService::fetchSharedConversation(QString shareToken,
                                                                              CancellationToken cancel) {
    const QString path = QStringLiteral("/api/chat/share/") + url::encodeComponent(shareToken);
    // Stopped by whichever goes first: this service or the caller.
    CancellationSource either;
    // Both registrations are declared after `either` and so are destroyed before it, which keeps
    // the reference in their callbacks valid. They must stay in the frame until the reply has
    // come.
    const CancellationRegistration byService(m_closing.token(), [&either] { either.cancel(); });
    const CancellationRegistration byCaller(cancel, [&either] { either.cancel(); });
    APIClient& api = m_api;
    const auto reply = co_await api.send<ConversationDetailResponse>(api.makeRequest(path, "GET"), either.token());
    SharedConversation shared;
    if (reply.conversation)
        shared.title = reply.conversation->title;
    shared.messages = reply.allMessages();
    co_return shared;
}

QCoro::Task<std::optional<QString>> ChatService::fetchInstructions(QString id) {
    const auto reply =
        co_await send<InstructionsResponse>(conversationPath(id, QStringLiteral("/instructions")), "GET");
    if (reply.instructions && reply.instructions->isEmpty())
        co_return std::nullopt;
    co_return reply.instructions;
}

QCoro::Task<std::optional<QString>> ChatService::updateInstructions(QString id, QString instructions) {
    const QString trimmed = text::trimmed(instructions);
    // Blank text is sent as an explicit null: "   " gives {"instructions": null}, and " Be brief "
    // gives "Be brief".
    const nlohmann::json body{{"instructions", trimmed.isEmpty() ? nlohmann::json(nullptr)
                                                                 : nlohmann::json(trimmed.toStdString())}};
    const auto reply = co_await send<InstructionsResponse>(
        conversationPath(id, QStringLiteral("/instructions")), "PUT", body);
    // The result is what the reply states and not the text that was sent, so a reply without the
    // field gives none even after a non-blank update.
    if (reply.instructions && reply.instructions->isEmpty())
        co_return std::nullopt;
    co_return reply.instructions;
}

QCoro::Task<std::vector<AIModel>> ChatService::fetchModels(bool includeDisabled) {
    const QString path = includeDisabled ? QStringLiteral("/api/ai/models?includeDisabled=true")
                                         : QStringLiteral("/api/ai/models");
    APIClient& api = m_api;
    const CancellationToken closing = m_closing.token();
    try {
        co_return co_await api.send<std::vector<AIModel>>(api.makeRequest(path, "GET"), closing);
    } catch (const APIError&) {
        // The other shape: asked again and read wrapped.
    }
    const auto wrapped = co_await api.send<AIModelsResponse>(api.makeRequest(path, "GET"), closing);
    // A wrapped reply without a model list gives an empty list, not an error.
    co_return wrapped.models.value_or(std::vector<AIModel>{});
}

QCoro::Task<CreditsBalanceResponse> ChatService::fetchCredits() {
    co_return co_await send<CreditsBalanceResponse>(QStringLiteral("/api/credits"), "GET");
}

} // namespace quorlai
