#pragma once

#include "api/APIClient.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace quorlai {

// Sends the feedback form to the service. Keeps no state; main thread.
class FeedbackService {
public:
    explicit FeedbackService(APIClient& api) : m_api(api) {}

    // `type` is the raw value of the chosen kind; subject and message go out as typed. No rating, no key.
    QCoro::Task<> submit(QString type, QString subject, QString message, std::optional<int> rating);

private:
    APIClient& m_api;
};

} // namespace quorlai
