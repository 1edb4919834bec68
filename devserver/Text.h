#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace devserver {

// Removes Unicode white space and line breaks at both ends.
std::string trimmed(std::string_view text);
std::string asciiLower(std::string_view text);
bool isPlausibleEmail(std::string_view email);
std::size_t codePointCount(std::string_view utf8);
// User-perceived characters (extended grapheme clusters), as the client counts them.
std::size_t characterCount(std::string_view utf8);
std::string percentEncode(std::string_view text);
// Control characters replaced, so a request path cannot forge log lines.
std::string printable(std::string_view text);

} // namespace devserver
