#pragma once

#include "api/APIClient.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace quorlai {

// Sends a feature request to the service. Keeps no state; main thread.
class FeatureRequestService {
public:
    explicit FeatureRequestService(APIClient& api) : m_api(api) {}

    // The description goes out exactly as typed.
    QCoro::Task<> submit(QString description);

private:
    APIClient& m_api;
};

} // namespace quorlai
