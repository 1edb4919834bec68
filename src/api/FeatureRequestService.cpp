/*
 * Posts the description as a JSON body with one key and waits for the reply, whose decoded message
 * is dropped.
 */
#include "api/FeatureRequestService.h"

#include "api/MessageResponse.h"

namespace quorlai {

QCoro::Task<> FeatureRequestService::submit(QString description) {
    const nlohmann::json body{{"description", description.toStdString()}};
    co_await m_api.send<MessageResponse>(
        m_api.makeRequest(QStringLiteral("/api/feature-requests"), "POST", body));
}

} // namespace quorlai
