#pragma once

#include <QString>
#include <cstddef>
#include <memory>

namespace quorlai {

// A secret (a password) in one buffer that is overwritten when the object lets go of it. Move-only,
// so no stray copy outlives it.
class SecretBytes {
public:
    SecretBytes() = default;
    // UTF-8 of `text`; the text and the conversion's temporary are overwritten afterwards.
    static SecretBytes takeText(QString& text);

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    // NUL-terminated.
    const char* data() const { return m_data ? m_data.get() : ""; }
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    void wipe();

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

} // namespace quorlai
