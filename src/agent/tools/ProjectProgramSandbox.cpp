/*
 * Answers yes at once when the setting is enabled; otherwise asks CommandSandbox, and no reason
 * for unavailability means yes.
 */
#include "agent/tools/ProjectProgramSandbox.h"

#include "agent/tools/CommandSandbox.h"

namespace quorlai {

QCoro::Task<bool> projectProgramSandboxed(CommandSandboxSettings sandbox) {
    if (sandbox.enabled)
        co_return true;
    const std::optional<QString> reason = co_await CommandSandbox::unavailableReason(sandbox.allowNetwork);
    co_return !reason.has_value();
}

} // namespace quorlai
