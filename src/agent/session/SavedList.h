#pragma once

#include <QtGlobal>
#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

namespace quorlai {

// Reads every saved record of a list, or gives `fallback` when one cannot be read: a session
// restores what it can rather than half a list.
template <typename T, typename Read>
std::vector<T> readAll(const std::vector<nlohmann::json>& values, Read read, std::vector<T> fallback = {}) {
    std::vector<T> result;
    try {
        for (const auto& value : values)
            result.push_back(read(value));
    } catch (const std::exception& error) {
        qWarning("AgentSession: a saved list could not be read: %s", error.what());
        return fallback;
    }
    return result;
}

} // namespace quorlai
