#pragma once

#include "api/APIClient.h"
#include "cloud/SyncedTranscript.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <vector>

namespace quorlai {

// Reads the coding conversations the account stores: one conversation's messages, read-only.
// Keeps no state; every failure is thrown as an APIError.
class SyncedSessionService {
public:
    static constexpr int transcriptLimit = 200;

    explicit SyncedSessionService(APIClient& api) : m_api(api) {}

    APIClient& client() const { return m_api; }

    // "/api/chat/conversations/<id>?limit=200", the id as one escaped path segment.
    static QString transcriptPath(const QString& id);
    // The stored messages of the conversation, in the service's order (at most 200 are asked for).
    QCoro::Task<std::vector<CodingMessageRow>> fetchMessages(QString id);

private:
    APIClient& m_api;
};

} // namespace quorlai
