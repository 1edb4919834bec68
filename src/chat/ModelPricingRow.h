#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

namespace quorlai {

// One model's credit rates as the service sends them; the costs stay the text that came (a number is
// written as its decimal text), nothing computes with them.
struct ModelPricingRow {
    QString model;
    QString provider;
    QString inputCost;
    QString outputCost;

    // The model and the provider joined by a hyphen.
    QString id() const { return model + QLatin1Char('-') + provider; }

    // A missing, null or unusable field is the empty text; throws DecodingError unless `json` is an object.
    static ModelPricingRow fromJson(const nlohmann::json& json);
    // A bare array of rows, or an object whose "models" holds one (absent or null: none), in reply
    // order. Throws DecodingError for any other shape or a row that is not an object.
    static std::vector<ModelPricingRow> decodeList(const QByteArray& json);

    friend bool operator==(const ModelPricingRow&, const ModelPricingRow&) = default;
};

} // namespace quorlai
