#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace quorlai {

// The command sandbox switches of an agent session. Stored as JSON with both keys required.
struct CommandSandboxSettings {
    bool enabled = false;
    bool allowNetwork = true;

    // The two switches as the Code settings page stored them (agent/config/CodeSettingKeys.h).
    static CommandSandboxSettings fromUserDefaults();

    // Whether a failed command's output reads like a sandbox denial: "operation not permitted" or
    // "read-only file system", and with the network off also the usual name-lookup and
    // unreachable-network wordings. An exit status of 0 is never a denial.
    static bool looksBlocked(int exitStatus, const QString& output, bool allowNetwork);

    friend bool operator==(const CommandSandboxSettings&, const CommandSandboxSettings&) = default;
};

void to_json(nlohmann::json& json, const CommandSandboxSettings& settings);
// Throws DecodingError when a key is missing or not a boolean.
void from_json(const nlohmann::json& json, CommandSandboxSettings& settings);

} // namespace quorlai
