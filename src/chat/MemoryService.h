#pragma once

#include "api/APIClient.h"
#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

// One saved memory.
struct Memory {
    qint64 id = 0;
    QString content;
    std::optional<qint64> sourceConversationId;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    static Memory fromJson(const nlohmann::json& json);
    friend bool operator==(const Memory&, const Memory&) = default;
};

struct MemoryList {
    std::vector<Memory> memories;
    qint64 limit = 0; // 0: the service named no cap
    bool memoryEnabled = true;

    static MemoryList fromJson(const nlohmann::json& json);
};

struct MemoryWrite {
    std::optional<Memory> memory;
    bool created = false; // false: the service already held the same memory and returned it

    static MemoryWrite fromJson(const nlohmann::json& json);
};

// Adding a memory beyond the account's cap; the text is the service's sentence.
class MemoryError : public Error {
public:
    enum class Kind { limitReached };
    static MemoryError limitReached(QString text) { return MemoryError(std::move(text)); }
    Kind kind() const { return Kind::limitReached; }
    friend bool operator==(const MemoryError& a, const MemoryError& b) { return a.message() == b.message(); }

private:
    explicit MemoryError(QString text) : Error(std::move(text)) {}
};

// The client of the saved-memory endpoints. Keeps no state.
class MemoryService {
public:
    explicit MemoryService(APIClient& api) : m_api(api) {}

    QCoro::Task<MemoryList> listMemories();
    // Throws MemoryError::limitReached for the service's conflict reply.
    QCoro::Task<MemoryWrite> addMemory(QString content,
                                       std::optional<qint64> sourceConversationId = std::nullopt);
    QCoro::Task<> deleteMemory(qint64 id);
    // How many memories were deleted (0 when the reply does not say).
    QCoro::Task<qint64> clearMemories();

private:
    APIClient& m_api;
};

} // namespace quorlai
