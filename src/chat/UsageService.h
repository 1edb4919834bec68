#pragma once

#include "api/APIClient.h"
#include "chat/ModelPricingRow.h"
#include "chat/UsageSummary.h"

#include <QCoro/QCoroTask>
#include <vector>

namespace quorlai {

// The two read-only requests of the usage page. Keeps no state; nothing is cached.
class UsageService {
public:
    explicit UsageService(APIClient& api) : m_api(api) {}

    // GET /api/user/usage, folded into its two lists. Throws APIError or DecodingError.
    QCoro::Task<UsageSummary> fetchUsage(CancellationToken cancel = {});
    // GET /api/models/pricing, in reply order. Throws APIError or DecodingError.
    QCoro::Task<std::vector<ModelPricingRow>> fetchPricing(CancellationToken cancel = {});

private:
    // The reply written back to JSON text; a top level that is neither an object nor an array fails.
    QCoro::Task<QByteArray> fetchText(QString path, CancellationToken cancel);

    APIClient& m_api;
};

} // namespace quorlai
