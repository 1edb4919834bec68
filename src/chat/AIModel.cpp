/*
 * Builds model records from the catalogue's JSON, reading the fields through the decode helpers
 * and handing effort names on to the reasoning parsers.
 */
#include "chat/AIModel.h"

#include "api/LenientDecoding.h"
#include "chat/ChatDecoding.h"

namespace quorlai {
namespace {

// A list of texts, else absent (a non-text element makes the whole list absent).
std::optional<QStringList> textList(const nlohmann::json& json, std::string_view key) {
    const nlohmann::json* value = decode::field(json, key);
    if (!value || !value->is_array())
        return std::nullopt;
    QStringList texts;
    for (const auto& element : *value) {
        const auto text = decode::asText(element);
        if (!text)
            return std::nullopt;
        texts.push_back(*text);
    }
    // An empty array gives an empty list, which stays distinct from an absent one.
    return texts;
}

} // namespace

AIModel AIModel::fromJson(const nlohmann::json& json) {
    AIModel model;
    // An integer id such as 42 is kept as the text "42"; a missing id, or one that is neither
    // integer nor text, throws DecodingError with this message.
    model.id = decode::integerOrTextId(json, "id", "AIModel id must be a string or int");
    model.name = decode::requiredText(json, "name");
    model.provider = decode::optionalText(json, "provider");
    model.modelId = decode::optionalText(json, "modelId");
    model.enabled = decode::optionalBool(json, "enabled");
    model.enabledForUser = decode::optionalBool(json, "enabledForUser");
    model.supportedEffortLevels = reasoning::parseLevels(textList(json, "supportedEffortLevels"));
    // Without a text here defaultEffort stays unset and the lenient parser is not called.
    if (const auto text = decode::textOrAbsent(json, "defaultEffort"))
        model.defaultEffort = reasoning::parseLenient(*text);
    return model;
}

AIModelsResponse AIModelsResponse::fromJson(const nlohmann::json& json) {
    return {decode::optionalRecord<std::vector<AIModel>>(json, "models")};
}

} // namespace quorlai
