#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace devserver {

// Random hex text from the system's cryptographic generator.
std::string randomToken(std::size_t bytes = 32);
// Uniform random decimal digits, for the e-mailed codes.
std::string randomDigits(int count);

struct PasswordHash {
    std::string salt;
    std::string hash;
};

PasswordHash hashPassword(std::string_view password);
bool passwordMatches(const PasswordHash& stored, std::string_view password);
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace devserver
