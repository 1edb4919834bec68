/*
 * Holds a secret in one heap buffer that is wiped before release. takeText moves text in as UTF-8
 * and clears its source; moves hand the buffer on and leave the other side empty with size 0.
 */
#include "platform/SecretBytes.h"

#include <QByteArray>
#include <cstring>
#include <string.h>
#include <utility>

namespace quorlai {

SecretBytes SecretBytes::takeText(QString& text) {
    SecretBytes secret;
    QByteArray utf8 = text.toUtf8();
    secret.m_size = static_cast<std::size_t>(utf8.size());
    secret.m_data = std::make_unique<char[]>(secret.m_size + 1);
    std::memcpy(secret.m_data.get(), utf8.constData(), secret.m_size);
    secret.m_data[secret.m_size] = '\0';
    // The temporary holds the secret too, and explicit_bzero is not optimised away before the
    // memory is freed.
    explicit_bzero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    if (!text.isEmpty())
        explicit_bzero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
    return secret;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // Must come before the move, which would free the old buffer with its contents intact.
        wipe();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void SecretBytes::wipe() {
    if (m_data)
        explicit_bzero(m_data.get(), m_size + 1);
    m_data.reset();
    m_size = 0;
}

} // namespace quorlai
