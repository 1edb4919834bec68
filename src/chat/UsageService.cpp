/*
 * Fetches the usage page's two replies as JSON text through fetchText() and leaves their decoding
 * to UsageSummary and ModelPricingRow.
 */
#include "chat/UsageService.h"

#include "api/AnyCodable.h"

namespace quorlai {

QCoro::Task<QByteArray> UsageService::fetchText(QString path, CancellationToken cancel) {
    APIRequest request = m_api.makeRequest(path, "GET");
    const AnyCodable reply = co_await m_api.send<AnyCodable>(std::move(request), std::move(cancel));
    const nlohmann::json value = reply.toJson();
    // A bare number, text or null is refused before a decoder sees it. Both {} and [] pass, so
    // telling which of them fits is up to the decoder.
    if (!value.is_object() && !value.is_array())
        throw DecodingError("Invalid top-level type in JSON write");
    co_return QByteArray::fromStdString(value.dump());
}

QCoro::Task<UsageSummary> UsageService::fetchUsage(CancellationToken cancel) {
    const QByteArray text = co_await fetchText(QStringLiteral("/api/user/usage"), std::move(cancel));
    co_return UsageSummary::aggregate(text);
}

QCoro::Task<std::vector<ModelPricingRow>> UsageService::fetchPricing(CancellationToken cancel) {
    const QByteArray text = co_await fetchText(QStringLiteral("/api/models/pricing"), std::move(cancel));
    co_return ModelPricingRow::decodeList(text);
}

} // namespace quorlai
