/*
 * Reduces arbitrary JSON to a small set of value kinds, both when it is read and when it is
 * written. Both directions share one recursive copy, and the template argument picks which
 * exception an unsupported part raises, however deeply it is nested.
 */
#include "api/AnyCodable.h"

#include "api/Decoding.h"

#include <cstdint>
#include <limits>

namespace quorlai {

namespace {

// A copy of `json` with unsigned integers folded into the signed or floating kinds; throws Error
// when some part is of no supported kind.
template <typename Error> nlohmann::json plain(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
    case Type::object: {
        nlohmann::json result = nlohmann::json::object();
        for (const auto& [key, member] : json.items())
            result[key] = plain<Error>(member);
        return result;
    }
    case Type::array: {
        nlohmann::json result = nlohmann::json::array();
        for (const auto& element : json)
            result.push_back(plain<Error>(element));
        return result;
    }
    case Type::number_unsigned: {
        const auto n = json.get<std::uint64_t>();
        // The largest signed value, 9223372036854775807, stays an integer; 9223372036854775808
        // becomes a double. Doubles of this size cannot hold every integer, so low digits may be
        // rounded.
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(n);
        return static_cast<double>(n);
    }
    case Type::string:
    case Type::number_integer:
    case Type::number_float:
    case Type::boolean:
    case Type::null:
        return json;
    case Type::binary:
    case Type::discarded:
        break;
    }
    throw Error("Unsupported type");
}

} // namespace

AnyCodable AnyCodable::fromJson(const nlohmann::json& json) {
    return {plain<DecodingError>(json)};
}

nlohmann::json AnyCodable::toJson() const {
    // value is a public member and may have changed since it was read, so it is checked and folded
    // again here.
    return plain<EncodingError>(value);
}

} // namespace quorlai
