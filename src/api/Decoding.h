#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace quorlai {

// A reply body that does not have the shape of the record asked for. The text describes what was
// wrong ("missing value for key \"email\"", "User ID is not an Int or String").
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString description() const { return QString::fromUtf8(what()); }
};

// Every record read from the service has `static T fromJson(const nlohmann::json&)`, which throws
// DecodingError. decodeJson dispatches to it, and reads lists element by element.
template <typename T> struct JsonDecoder {
    static T decode(const nlohmann::json& json) { return T::fromJson(json); }
};

template <typename T> struct JsonDecoder<std::vector<T>> {
    static std::vector<T> decode(const nlohmann::json& json) {
        if (!json.is_array())
            throw DecodingError("Expected to decode Array but found another type.");
        std::vector<T> result;
        result.reserve(json.size());
        for (const auto& element : json)
            result.push_back(JsonDecoder<T>::decode(element));
        return result;
    }
};

template <typename T> T decodeJson(const nlohmann::json& json) { return JsonDecoder<T>::decode(json); }

} // namespace quorlai
