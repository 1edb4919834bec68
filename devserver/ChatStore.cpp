/*
 * Formats the current UTC time in whole seconds, and erases one account's chat data together with
 * its share links.
 */
#include "ChatStore.h"

#include <chrono>
#include <ctime>

namespace devserver {

std::string isoNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void ChatStore::removeUser(std::int64_t userId) {
    // Shares sit outside the account's record, keyed by token, so erasing the user alone would
    // leave them behind.
    std::erase_if(shares, [userId](const auto& entry) { return entry.second.first == userId; });
    users.erase(userId);
}

} // namespace devserver
