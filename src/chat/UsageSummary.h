#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

namespace quorlai {

// The account's token usage as the usage page draws it: tokens per period and tokens per model.
struct UsageSummary {
    // One period (a day, a week start or a month start, as the service writes it).
    struct Bucket {
        QString key;
        double tokens = 0;
        friend bool operator==(const Bucket&, const Bucket&) = default;
    };
    struct ModelTotal {
        QString model;
        double tokens = 0;
        friend bool operator==(const ModelTotal&, const ModelTotal&) = default;
    };

    // Ascending by key.
    std::vector<Bucket> daily;
    // Largest first; ties by model name.
    std::vector<ModelTotal> byModel;

    static UsageSummary empty() { return {}; }

    // Folds the rows of a usage reply (JSON text) into the two lists. Throws DecodingError when the
    // reply does not have the usage shape; one bad row fails the whole reply.
    static UsageSummary aggregate(const QByteArray& json);

    friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
};

// A token count sent as a number or as numeric text. Anything else, and a figure that is not finite,
// counts as 0 so that it never reaches a sum or a chart.
double flexibleNumber(const nlohmann::json& value);

} // namespace quorlai
