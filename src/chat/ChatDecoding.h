#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// Field readers the chat records share on top of the api ones.
namespace quorlai::decode {

// An identifier sent as an integer (written in decimal) or as a text (taken unchanged, empty too).
// Anything else, or no value, throws `failure`.
QString integerOrTextId(const nlohmann::json& object, std::string_view key, const char* failure);
// The same for an optional identifier: absent when missing, a type error for another kind of value.
std::optional<QString> optionalIntegerOrTextId(const nlohmann::json& object, std::string_view key);

} // namespace quorlai::decode
