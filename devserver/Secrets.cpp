/*
 * Makes random tokens, random digits and salted password hashes with OpenSSL. Hashing and checking
 * a password share one derivation, so a check repeats it with the stored salt and compares the
 * results. A failure in OpenSSL throws, so no caller goes on with an unfilled buffer.
 */
#include "Secrets.h"

#include <cstdint>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace devserver {

namespace {

// Deliberately lighter than a production setting: tests sign up many accounts.
constexpr int kIterations = 20000;
constexpr std::size_t kHashBytes = 32;

void fillRandom(unsigned char* out, std::size_t size) {
    if (RAND_bytes(out, int(size)) != 1)
        throw std::runtime_error("no random bytes available");
}

// The iteration count and output size are not stored with a hash, so changing either makes every
// hash kept from before fail to match.
std::string derive(std::string_view password, const std::string& salt) {
    std::string out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()), kIterations,
                          EVP_sha256(), int(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw std::runtime_error("password hashing failed");
    return out;
}

} // namespace

std::string randomToken(std::size_t bytes) {
    std::string raw(bytes, '\0');
    fillRandom(reinterpret_cast<unsigned char*>(raw.data()), raw.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside kHex.
    // Byte 0xAF gives "af", so 24 bytes make 48 characters.
    for (unsigned char c : raw) {
        text += kHex[c >> 4];
        text += kHex[c & 0xf];
    }
    return text;
}

std::string randomDigits(int count) {
    std::string digits;
    // A rejected byte adds nothing and the loop draws again: 137 gives '7', 252 is dropped.
    while (int(digits.size()) < count) {
        unsigned char byte = 0;
        fillRandom(&byte, 1);
        // 250 is the largest multiple of 10 that fits a byte: reject above it to stay uniform.
        if (byte < 250)
            digits += char('0' + byte % 10);
    }
    return digits;
}

PasswordHash hashPassword(std::string_view password) {
    std::string salt(16, '\0');
    fillRandom(reinterpret_cast<unsigned char*>(salt.data()), salt.size());
    std::string hash = derive(password, salt);
    return {std::move(salt), std::move(hash)};
}

bool passwordMatches(const PasswordHash& stored, std::string_view password) {
    return constantTimeEquals(derive(password, stored.salt), stored.hash);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // The size test comes first because CRYPTO_memcmp reads a.size() bytes from both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace devserver
