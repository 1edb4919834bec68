/*
 * Reads ids that may arrive as an integer or as text and gives both back as text, so 7 and "7"
 * become the same id.
 */
#include "chat/ChatDecoding.h"

#include "api/LenientDecoding.h"

namespace quorlai::decode {

QString integerOrTextId(const nlohmann::json& object, std::string_view key, const char* failure) {
    if (const nlohmann::json* value = field(object, key)) {
        if (auto number = asInt64(*value))
            return QString::number(*number);
        if (auto text = asText(*value))
            return *text;
    }
    throw DecodingError(failure);
}

std::optional<QString> optionalIntegerOrTextId(const nlohmann::json& object, std::string_view key) {
    if (const nlohmann::json* value = field(object, key))
        if (auto number = asInt64(*value))
            return QString::number(*number);
    // Reached when the field is missing or yields no 64-bit integer; optionalText then decides the
    // result.
    return optionalText(object, key);
}

} // namespace quorlai::decode
