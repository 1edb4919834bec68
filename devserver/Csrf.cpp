/*
 * Keeps a map from cookie to token behind one mutex, so a token is accepted only together with the
 * cookie it was issued with.
 */
#include "Csrf.h"

#include "Secrets.h"

namespace devserver {

std::pair<std::string, std::string> Csrf::issue(const std::string& cookie) {
    std::lock_guard lock(m_mutex);
    // A cookie value not found in the map is not adopted; the caller gets a fresh pair instead.
    if (auto it = m_tokens.find(cookie); !cookie.empty() && it != m_tokens.end())
        return *it;
    std::string fresh = randomToken(24);
    std::string token = randomToken(24);
    m_tokens[fresh] = token;
    return {std::move(fresh), std::move(token)};
}

bool Csrf::accepts(const std::string& cookie, const std::string& token) {
    if (cookie.empty() || token.empty())
        return false;
    std::lock_guard lock(m_mutex);
    auto it = m_tokens.find(cookie);
    return it != m_tokens.end() && constantTimeEquals(it->second, token);
}

void Csrf::forgetAll() {
    std::lock_guard lock(m_mutex);
    m_tokens.clear();
}

} // namespace devserver
