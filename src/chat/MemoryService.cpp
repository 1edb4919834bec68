/*
 * Lists, adds, deletes and clears saved memories through one endpoint path, and decodes the
 * replies. Each call builds a request from that path and awaits APIClient::send(), whose errors
 * pass through to the caller, except that addMemory() turns a 409 into a MemoryError. Absent reply
 * fields get defaults, but a memory without a usable id throws.
 */
#include "chat/MemoryService.h"

#include "api/LenientDecoding.h"
#include "api/MessageResponse.h"
#include "base/NumberText.h"

namespace quorlai {
namespace {

const QString memoryPath = QStringLiteral("/api/user/memory");

struct ClearResponse {
    std::optional<bool> success;
    std::optional<qint64> deletedCount;
    static ClearResponse fromJson(const nlohmann::json& json) {
        return {decode::optionalBool(json, "success"), decode::optionalInt64(json, "deletedCount")};
    }
};

// Accepts the id as a number or as text, so 42 and "42" both give 42. There is no default, because
// deleteMemory() addresses a memory by this id.
qint64 memoryId(const nlohmann::json& json) {
    if (const nlohmann::json* value = decode::field(json, "id")) {
        if (auto number = decode::asInt64(*value))
            return *number;
        if (auto text = decode::asText(*value))
            if (auto number = number::parseInt64(*text))
                return *number;
    }
    throw DecodingError("A memory id must be a number or a numeric string");
}

} // namespace

Memory Memory::fromJson(const nlohmann::json& json) {
    Memory memory;
    memory.id = memoryId(json);
    memory.content = decode::optionalText(json, "content").value_or(QString());
    // A value that is no integer leaves the field empty and does not fail the whole memory.
    if (const nlohmann::json* source = decode::field(json, "sourceConversationId"))
        memory.sourceConversationId = decode::asInt64(*source);
    memory.createdAt = decode::optionalText(json, "createdAt");
    memory.updatedAt = decode::optionalText(json, "updatedAt");
    return memory;
}

MemoryList MemoryList::fromJson(const nlohmann::json& json) {
    MemoryList list;
    list.memories =
        decode::optionalRecord<std::vector<Memory>>(json, "memories").value_or(std::vector<Memory>{});
    list.limit = decode::optionalInt64(json, "limit").value_or(0);
    // A reply that does not mention the switch counts as memory being on.
    list.memoryEnabled = decode::optionalBool(json, "memoryEnabled").value_or(true);
    return list;
}

MemoryWrite MemoryWrite::fromJson(const nlohmann::json& json) {
    MemoryWrite write;
    write.memory = decode::optionalRecord<Memory>(json, "memory");
    write.created = decode::optionalBool(json, "created").value_or(false);
    return write;
}

QCoro::Task<MemoryList> MemoryService::listMemories() {
    co_return co_await m_api.send<MemoryList>(m_api.makeRequest(memoryPath, "GET"));
}

QCoro::Task<MemoryWrite> MemoryService::addMemory(QString content,
                                                  std::optional<qint64> sourceConversationId) {
    nlohmann::json body{{"content", content.toStdString()}};
    // Without a conversation the key is left out of the body, not sent as null.
    if (sourceConversationId)
        body["sourceConversationId"] = *sourceConversationId;
    std::optional<QString> conflict;
    try {
        // The await has to stay inside the try; handing the task on unawaited would let its
        // failure bypass the handler.
        co_return co_await m_api.send<MemoryWrite>(m_api.makeRequest(memoryPath, "POST", body));
    } catch (const APIError& error) {
        // Only a server error with status 409 means the cap was reached; anything else is rethrown
        // unchanged.
        if (error.kind() != APIError::Kind::serverError || error.status() != 409)
            throw;
        conflict = error.serverMessage();
    }
    // Reached only through the 409 branch: success has already returned and other exceptions have
    // left the coroutine.
    throw MemoryError::limitReached(*conflict);
}

QCoro::Task<> MemoryService::deleteMemory(qint64 id) {
    // Id 7 gives "/api/user/memory/7". The id must stay in the path, since DELETE on the bare path
    // is the request clearMemories() sends.
    co_await m_api.send<MessageResponse>(
        m_api.makeRequest(memoryPath + u'/' + QString::number(id), "DELETE"));
}

QCoro::Task<qint64> MemoryService::clearMemories() {
    const auto reply = co_await m_api.send<ClearResponse>(m_api.makeRequest(memoryPath, "DELETE"));
    co_return reply.deletedCount.value_or(0);
}

} // namespace quorlai
