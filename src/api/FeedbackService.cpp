/*
 * Posts the feedback form as one JSON body, waits for the reply and drops its decoded message.
 */
#include "api/FeedbackService.h"

#include "api/MessageResponse.h"

namespace quorlai {

QCoro::Task<> FeedbackService::submit(QString type, QString subject, QString message,
                                      std::optional<int> rating) {
    nlohmann::json body{
        {"type", type.toStdString()}, {"subject", subject.toStdString()}, {"message", message.toStdString()}};
    // Without a rating the key is left out, not sent as null.
    if (rating)
        body["rating"] = *rating;
    co_await m_api.send<MessageResponse>(m_api.makeRequest(QStringLiteral("/api/feedback"), "POST", body));
}

} // namespace quorlai
