#include "chat/UsageSummary.h"

#include "api/Decoding.h"
#include "base/NumberText.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace quorlai {
namespace {

// A period or model key: absent and null are none; any other type than a string fails the reply.
std::optional<QString> keyText(const nlohmann::json& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw DecodingError(std::string("Expected to decode String for key \"") + key + "\"");
    return QString::fromStdString(it->get<std::string>());
}

double rowTokens(const nlohmann::json& row) {
    const auto it = row.find("tokens");
    return it == row.end() || it->is_null() ? 0.0 : flexibleNumber(*it);
}

// An absent or null list is empty; anything but an array fails.
const nlohmann::json& rows(const nlohmann::json& reply, const char* key) {
    static const nlohmann::json none = nlohmann::json::array();
    const auto it = reply.find(key);
    if (it == reply.end() || it->is_null())
        return none;
    if (!it->is_array())
        throw DecodingError(std::string("Expected to decode Array for key \"") + key + "\"");
    for (const auto& row : *it)
        if (!row.is_object())
            throw DecodingError("Expected to decode Dictionary but found another type.");
    return *it;
}

} // namespace

double flexibleNumber(const nlohmann::json& value) {
    double result = 0;
    if (value.is_number())
        result = value.get<double>();
    else if (value.is_string())
        result = number::parseDouble(QString::fromStdString(value.get<std::string>())).value_or(0.0);
    return std::isfinite(result) ? result : 0.0;
}

UsageSummary UsageSummary::aggregate(const QByteArray& json) {
    const nlohmann::json reply = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (reply.is_discarded())
        throw DecodingError("The data couldn't be read because it isn't in the correct format.");
    if (!reply.is_object())
        throw DecodingError("Expected to decode Dictionary but found another type.");

    // Every row is read in full first, so a malformed key fails the reply wherever it stands.
    std::map<QString, double> periods;
    for (const auto& row : rows(reply, "daily")) {
        const auto date = keyText(row, "date");
        const auto week = keyText(row, "week_start");
        const auto month = keyText(row, "month_start");
        keyText(row, "model");
        const QString key = date ? *date : week ? *week : month.value_or(QString());
        if (key.isEmpty())
            continue;
        periods[key] += rowTokens(row);
    }
    std::map<QString, double> models;
    for (const auto& row : rows(reply, "totalByModel")) {
        keyText(row, "date");
        keyText(row, "week_start");
        keyText(row, "month_start");
        const QString model = keyText(row, "model").value_or(QStringLiteral("unknown"));
        models[model] += rowTokens(row);
    }

    UsageSummary summary;
    // std::map orders QString keys by UTF-16 code units, which keeps ISO dates chronological.
    for (const auto& [key, tokens] : periods)
        summary.daily.push_back({key, tokens});
    for (const auto& [model, tokens] : models)
        summary.byModel.push_back({model, tokens});
    std::stable_sort(summary.byModel.begin(), summary.byModel.end(),
                     [](const ModelTotal& a, const ModelTotal& b) { return a.tokens > b.tokens; });
    return summary;
}

} // namespace quorlai
