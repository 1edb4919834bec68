#pragma once

#include "agent/config/HookDefinition.h"

#include <QString>
#include <optional>

namespace quorlai {

// The raw result of running one hook.
struct HookOutcome {
    // "success" (exit 0), "block" (exit 2), "warning" (a timeout or any other exit, -1 included).
    enum class Kind { success, block, warning };

    HookDefinition hook;
    int exitCode = -1; // -1 when the process did not start
    QString standardOutput;
    QString standardError;
    bool timedOut = false;

    Kind kind() const;
    // "timed out after <n>s", "blocked", "ok", "ok, added output", "could not start" or "exit <code>".
    QString summary() const;
    // Standard output trimmed and cut to 10,240 UTF-8 bytes: what a successful hook adds.
    QString addedOutput() const;
};

QString kindText(HookOutcome::Kind kind);
std::optional<HookOutcome::Kind> hookOutcomeKindFromText(const QString& text);

} // namespace quorlai
