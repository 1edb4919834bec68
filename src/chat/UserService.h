#pragma once

#include "api/APIClient.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

namespace quorlai {

// The client of the model-visibility and marketing preferences. Keeps no state.
class UserService {
public:
    explicit UserService(APIClient& api) : m_api(api) {}

    // Each returns every model id switched off after the change, as the service reports it.
    QCoro::Task<QSet<QString>> setModelEnabled(QString modelId, bool enabled);
    QCoro::Task<QSet<QString>> setAllModelsEnabled(bool enabled);
    // True when the reply does not say.
    QCoro::Task<bool> fetchMarketingPreference();
    // The reply's value, else the one sent.
    QCoro::Task<bool> setMarketingEmails(bool marketingEmails);

private:
    APIClient& m_api;
};

} // namespace quorlai
