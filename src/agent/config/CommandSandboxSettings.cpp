/*
 * Fills the sandbox switches from user defaults or JSON, and judges from a command's exit status
 * and output whether the sandbox stopped it. The judgement is a plain text search and changes no
 * state. Reading JSON is strict: a missing or mistyped key throws instead of falling back to the
 * member defaults.
 */
#include "agent/config/CommandSandboxSettings.h"

#include "agent/config/CodeSettingKeys.h"
#include "api/LenientDecoding.h"
#include "start/UserDefaults.h"

namespace quorlai {

CommandSandboxSettings CommandSandboxSettings::fromUserDefaults() {
    // The order follows the member declarations. Both values are bool, so swapping them would
    // still compile.
    return {UserDefaults::value(codekeys::sandboxCommands), UserDefaults::value(codekeys::sandboxAllowNetwork)};
}

bool CommandSandboxSettings::looksBlocked(int exitStatus, const QString& output, bool allowNetwork) {
    if (exitStatus == 0)
        return false;
    // The phrases below must be lower-case to match: "EAI_AGAIN" in the output is found as
    // "eai_again".
    const QString lowered = output.toLower();
    if (lowered.contains(QLatin1String("operation not permitted")) ||
        lowered.contains(QLatin1String("read-only file system")))
        return true;
    // With the network allowed, a failed lookup cannot come from the sandbox, so "Could not
    // resolve host" counts only when allowNetwork is false.
    if (allowNetwork)
        return false;
    static const char* const networkFailures[] = {"could not resolve host",
                                                  "nodename nor servname",
                                                  "name or service not known",
                                                  "getaddrinfo",
                                                  "network is unreachable",
                                                  "enotfound",
                                                  "eai_again"};
    for (const char* phrase : networkFailures) {
        if (lowered.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

void to_json(nlohmann::json& json, const CommandSandboxSettings& settings) {
    json = nlohmann::json{{"enabled", settings.enabled}, {"allowNetwork", settings.allowNetwork}};
}

void from_json(const nlohmann::json& json, CommandSandboxSettings& settings) {
    const auto required = [&](std::string_view key) {
        const nlohmann::json* value = decode::field(json, key);
        if (!value)
            throw DecodingError("missing value for key \"" + std::string(key) + "\"");
        const auto flag = decode::asBool(*value);
        if (!flag)
            throw DecodingError("value for key \"" + std::string(key) + "\" is not a boolean");
        return *flag;
    };
    settings.enabled = required("enabled");
    settings.allowNetwork = required("allowNetwork");
}

} // namespace quorlai
