/*
 * Decodes the model price list. decodeList() settles the outer shape of the reply, a bare array or
 * an object with "models", and leaves the rows to ModelPricingRow::fromJson().
 */
#include "chat/ModelPricingRow.h"

#include "api/Decoding.h"
#include "api/LenientDecoding.h"

namespace quorlai {

ModelPricingRow ModelPricingRow::fromJson(const nlohmann::json& json) {
    decode::requireObject(json);
    const auto text = [&](const char* key) { return decode::decodeLenientString(json, key).value_or(QString()); };
    // The values follow the order of the struct's members; all four are QString, so a swapped pair
    // would still compile.
    return {text("model"), text("provider"), text("inputCost"), text("outputCost")};
}

std::vector<ModelPricingRow> ModelPricingRow::decodeList(const QByteArray& json) {
    // The last argument turns off parse exceptions, so malformed JSON comes back as a discarded
    // value and is reported as a DecodingError below.
    const nlohmann::json reply = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (reply.is_discarded())
        throw DecodingError("The data couldn't be read because it isn't in the correct format.");
    if (reply.is_array())
        return decodeJson<std::vector<ModelPricingRow>>(reply);
    if (!reply.is_object())
        throw DecodingError("Expected to decode Dictionary but found another type.");
    const auto models = reply.find("models");
    if (models == reply.end() || models->is_null())
        return {};
    return decodeJson<std::vector<ModelPricingRow>>(*models);
}

} // namespace quorlai
