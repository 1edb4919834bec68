#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace devserver {

// Double-submit CSRF protection: a random cookie, and a token bound to it that the caller echoes in a header.
class Csrf {
public:
    static constexpr const char* kCookie = "__csrf";
    static constexpr const char* kHeader = "x-csrf-token";

    // The cookie to set and its token; a still valid cookie is kept with its token.
    std::pair<std::string, std::string> issue(const std::string& cookie);
    bool accepts(const std::string& cookie, const std::string& token);
    // Every cookie and token issued so far stops being valid.
    void forgetAll();

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::string> m_tokens;
};

} // namespace devserver
