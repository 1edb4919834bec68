#pragma once

#include "base/SettingKey.h"

namespace quorlai::codekeys {

// The Code settings page's switches: what a new agent session starts with.
inline constexpr SettingKey<bool> sandboxCommands{"code.sandboxCommands", false};
inline constexpr SettingKey<bool> sandboxAllowNetwork{"code.sandboxAllowNetwork", true};
inline constexpr SettingKey<bool> assistedApprovals{"code.assistedApprovals", false};
inline constexpr SettingKey<bool> useWorktree{"code.useWorktree", false};

} // namespace quorlai::codekeys
