/*
 * Reads typed fields out of JSON objects, either strictly or with tolerance. The key readers go
 * through field, which throws for a non-object and folds a missing key and a null into nullptr,
 * then pass the value to the type readers, which return nothing on a mismatch. The families differ
 * in what follows: strict readers throw, lenient ones try another type or settle for a default.
 * Where both asInt64 and asDouble are tried, asInt64 comes first so that large integers keep all
 * their digits.
 */
#include "api/LenientDecoding.h"

#include "base/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quorlai::decode {
namespace {

// 2^63: the first double past the signed 64-bit range (every double below it converts safely).
constexpr double int64End = 9223372036854775808.0;

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// Being noreturn, it lets the strict readers end on this call without a return value.
[[noreturn]] void mismatch(std::string_view expected, std::string_view key, const nlohmann::json& value) {
    throw DecodingError("expected " + std::string(expected) + " for key " + quoted(key) + " but found " +
                        value.type_name());
}

std::optional<qint64> wholeInRange(double value) {
    // The negated range test also refuses NaN, which fails both comparisons, and it must come
    // before the cast, which is undefined out of range. 5.0 gives 5; 5.9 and 2^63 give nothing.
    if (!(value >= -int64End && value < int64End) || std::trunc(value) != value)
        return std::nullopt;
    return qint64(value);
}

} // namespace

void requireObject(const nlohmann::json& value) {
    if (!value.is_object())
        throw DecodingError(std::string("expected an object but found ") + value.type_name());
}

// The pointer leads into `object`, so it holds only while that stays alive and the member is not
// removed.
const nlohmann::json* field(const nlohmann::json& object, std::string_view key) {
    requireObject(object);
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

std::optional<QString> asText(const nlohmann::json& value) {
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::optional<bool> asBool(const nlohmann::json& value) {
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

std::optional<qint64> asInt64(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        return qint64(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        const auto unsignedValue = value.get<std::uint64_t>();
        // nlohmann's parser stores non-negative integers as unsigned. 9223372036854775807 still
        // fits; one more gives nothing instead of wrapping to a negative number.
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(unsignedValue);
    }
    case nlohmann::json::value_t::number_float:
        return wholeInRange(value.get<double>());
    default:
        return std::nullopt;
    }
}

std::optional<double> asDouble(const nlohmann::json& value) {
    if (!value.is_number())
        return std::nullopt;
    // Integers are converted too, and beyond 2^53 they may round to a neighbouring double.
    return value.get<double>();
}

QString requiredText(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        throw DecodingError("missing value for key " + quoted(key));
    if (auto text = asText(*value))
        return *text;
    mismatch("a string", key, *value);
}

std::optional<QString> optionalText(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return std::nullopt;
    if (auto text = asText(*value))
        return text;
    mismatch("a string", key, *value);
}

std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return std::nullopt;
    // Tests whether a boolean was read, not its value, so a stored false is returned here and does
    // not reach the throw.
    if (auto flag = asBool(*value))
        return flag;
    mismatch("a boolean", key, *value);
}

std::optional<qint64> optionalInt64(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return std::nullopt;
    // 7.0 passes as 7, while 7.5 and the string "7" go on to the throw.
    if (auto number = asInt64(*value))
        return number;
    mismatch("a 64-bit integer", key, *value);
}

std::optional<double> optionalDouble(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return std::nullopt;
    if (auto number = asDouble(*value))
        return number;
    mismatch("a number", key, *value);
}

QString accountId(const nlohmann::json& object, std::string_view key) {
    if (const nlohmann::json* value = field(object, key)) {
        // A whole floating value counts as an integer, so 5.0 gives "5". 5.5, a boolean, a null
        // and a missing key all end at the throw below.
        if (auto number = asInt64(*value))
            return QString::number(*number);
        if (auto text = asText(*value))
            return *text;
    }
    throw DecodingError("User ID is not an Int or String");
}

std::optional<QString> textOrAbsent(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    return value ? asText(*value) : std::nullopt;
}

bool boolOrFalse(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    return value && asBool(*value).value_or(false);
}

std::optional<double> numberOnly(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    return value ? asDouble(*value) : std::nullopt;
}

std::optional<qint64> lenientInteger(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return std::nullopt;
    // Unlike decodeLenientInt, this reader does not cut fractions: 5.9 is absent, not 5.
    if (auto number = asInt64(*value))
        return number;
    if (auto text = asText(*value))
        return number::parseInt64(*text);
    return std::nullopt;
}

std::optional<double> lenientNumber(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return std::nullopt;
    if (auto number = asDouble(*value))
        return number;
    if (auto text = asText(*value))
        return number::parseDouble(*text);
    return std::nullopt;
}

// Absent, unreadable and out-of-range values all become 0, so the caller cannot tell them from a
// real zero.
qint64 lenientCount(const nlohmann::json& object, std::string_view key) {
    return decodeLenientInt(object, key).value_or(0);
}

double lenientAmount(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return 0;
    if (auto number = asDouble(*value))
        return *number;
    if (auto text = asText(*value))
        return number::parseDouble(*text).value_or(0);
    return 0;
}

std::optional<QString> decodeLenientString(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return std::nullopt;
    if (auto text = asText(*value))
        return text;
    // Tried before the double so that long ids stay exact: 9007199254740993 would lose its last
    // digit as a double.
    if (auto whole = asInt64(*value))
        return QString::number(*whole);
    if (auto number = asDouble(*value)) {
        if (!std::isfinite(*number))
            return std::nullopt;
        // Whole values within 64 bits have already been returned above, so one that arrives here,
        // such as 1e20, is out of range and comes back absent.
        if (std::trunc(*number) == *number)
            return wholeInRange(*number).transform([](qint64 whole) { return QString::number(whole); });
        char buffer[64];
        // Without a precision, to_chars writes the fewest digits that read back to the same
        // double. 0.5 stays "0.5", while 0.00001 becomes "1e-05". Whole values never get this far,
        // so no long run of integer digits has to fit the buffer.
        const auto format = std::fabs(*number) < 0.0001 ? std::chars_format::scientific : std::chars_format::fixed;
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *number, format);
        // to_chars writes no terminating zero, so the length has to come from the end pointer.
        return QString::fromLatin1(buffer, result.ptr - buffer);
    }
    return std::nullopt;
}

std::optional<qint64> decodeLenientInt(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = field(object, key);
    if (!value)
        return std::nullopt;
    if (auto number = asInt64(*value))
        return number;
    // Reached by numbers asInt64 refused: 5.9 is cut to 5 and -5.9 to -5, while 1e20 is still out
    // of range and gives nothing.
    if (auto number = asDouble(*value))
        return wholeInRange(std::trunc(*number));
    if (auto text = asText(*value))
        return number::parseInt64(*text);
    return std::nullopt;
}

std::optional<double> decodeLenientDouble(const nlohmann::json& object, std::string_view key) {
    return lenientNumber(object, key);
}

} // namespace quorlai::decode
