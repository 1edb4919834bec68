#include "cloud/SyncedSessionService.h"

#include "base/UrlEncoding.h"

namespace quorlai {

QString SyncedSessionService::transcriptPath(const QString& id) {
    // An id from the service could hold "/", "?" or ".." and must not reach another endpoint.
    return QStringLiteral("/api/chat/conversations/") + url::encodeComponent(id) +
           QStringLiteral("?limit=%1").arg(transcriptLimit);
}

QCoro::Task<std::vector<CodingMessageRow>> SyncedSessionService::fetchMessages(QString id) {
    const auto detail =
        co_await m_api.send<SyncedTranscriptDetail>(m_api.makeRequest(transcriptPath(id), "GET"));
    co_return detail.messageList();
}

} // namespace quorlai
