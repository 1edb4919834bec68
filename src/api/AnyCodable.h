#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quorlai {

// A value that cannot be written in the requested form; the text says why ("Unsupported type").
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reply read without a fixed shape. `value` holds only objects, arrays, strings, signed 64-bit
// integers, doubles, booleans and null, nested values included.
struct AnyCodable {
    nlohmann::json value;

    // A number that fits a signed 64-bit integer stays an integer, any other number becomes a double.
    // Throws DecodingError("Unsupported type") for binary or discarded values.
    static AnyCodable fromJson(const nlohmann::json& json);
    // Throws EncodingError("Unsupported type") when `value` holds binary or discarded data.
    nlohmann::json toJson() const;
};

} // namespace quorlai
