#pragma once

#include "api/Decoding.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// Field readers shared by the reply records. The strict ones behave like a strict JSON decoder: a
// number is never a boolean, a boolean never a number, a string never a number. The lenient ones
// carry the service's looser habits (ids and amounts sent as text) and never throw. Everywhere, a
// missing key and a null value are the same thing.
namespace quorlai::decode {

// Throws unless the value is a JSON object.
void requireObject(const nlohmann::json& value);

// The value under the key, or nullptr when the key is missing or null. Throws unless `object` is an object.
const nlohmann::json* field(const nlohmann::json& object, std::string_view key);

// Value readers, empty when the value does not have that type.
std::optional<QString> asText(const nlohmann::json& value);
std::optional<bool> asBool(const nlohmann::json& value);
// A JSON integer in range, or a whole floating value in range (5.0 reads as 5, 5.9 does not).
std::optional<qint64> asInt64(const nlohmann::json& value);
// Any JSON number.
std::optional<double> asDouble(const nlohmann::json& value);

// Strict key readers: absent when missing or null, DecodingError for a value of another type.
QString requiredText(const nlohmann::json& object, std::string_view key);
std::optional<QString> optionalText(const nlohmann::json& object, std::string_view key);
std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key);
std::optional<qint64> optionalInt64(const nlohmann::json& object, std::string_view key);
std::optional<double> optionalDouble(const nlohmann::json& object, std::string_view key);

// An integer id as its decimal text, a string id unchanged; anything else throws
// "User ID is not an Int or String".
QString accountId(const nlohmann::json& object, std::string_view key);

// Lenient key readers; they never throw once `object` is an object.
// A string, else absent.
std::optional<QString> textOrAbsent(const nlohmann::json& object, std::string_view key);
// A boolean, else false.
bool boolOrFalse(const nlohmann::json& object, std::string_view key);
// A JSON number, else absent (a numeric string is not taken).
std::optional<double> numberOnly(const nlohmann::json& object, std::string_view key);
// An integer, else a strict decimal integer string ("+17" yes; " 17", "17.0", "17a" no), else absent.
std::optional<qint64> lenientInteger(const nlohmann::json& object, std::string_view key);
// A number, else a string strtod reads completely (no leading white space), else absent.
std::optional<double> lenientNumber(const nlohmann::json& object, std::string_view key);
// An integer, else a number cut toward zero, else a strict decimal integer string, else 0.
qint64 lenientCount(const nlohmann::json& object, std::string_view key);
// A number, else a string strtod reads completely (no leading white space), else 0.
double lenientAmount(const nlohmann::json& object, std::string_view key);

// The tolerant readers of the cloud-style replies; none of them throws once `object` is an object.
// A string unchanged, else a number as its text (a whole number as integer digits, any other as the
// shortest text that reads back the same, with an exponent below 0.0001), else absent.
std::optional<QString> decodeLenientString(const nlohmann::json& object, std::string_view key);
// An integer, else a number cut toward zero (absent beyond the 64-bit range), else a strict decimal
// integer string, else absent.
std::optional<qint64> decodeLenientInt(const nlohmann::json& object, std::string_view key);
// The same reading as lenientNumber, under the name the cloud records use.
std::optional<double> decodeLenientDouble(const nlohmann::json& object, std::string_view key);

// Nested records, decoded through decodeJson<T>.
// Missing or null throws; an invalid value throws.
template <typename T> T requiredRecord(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        throw DecodingError("missing value for key \"" + std::string(key) + "\"");
    return decodeJson<T>(*value);
}

// Missing or null is absent; an invalid value throws.
template <typename T> std::optional<T> optionalRecord(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return std::nullopt;
    return decodeJson<T>(*value);
}

// Missing, null or invalid is absent.
template <typename T> std::optional<T> recordOrAbsent(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return std::nullopt;
    try {
        return decodeJson<T>(*value);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace quorlai::decode

namespace quorlai {

// A reply whose payload sits under "data", which must be there and must decode.
template <typename T> struct CloudDataEnvelope {
    T data;

    static CloudDataEnvelope fromJson(const nlohmann::json& json) {
        return CloudDataEnvelope{decode::requiredRecord<T>(json, "data")};
    }
};

// One list element that may fail on its own without spoiling the list.
template <typename T> struct FailableDecodable {
    std::optional<T> value;

    static FailableDecodable fromJson(const nlohmann::json& json) {
        try {
            return FailableDecodable{decodeJson<T>(json)};
        } catch (const DecodingError&) {
            return FailableDecodable{};
        }
    }
};

// A reply whose content is not used: anything decodes.
struct CloudEmptyResponse {
    static CloudEmptyResponse fromJson(const nlohmann::json&) { return {}; }
};

} // namespace quorlai
