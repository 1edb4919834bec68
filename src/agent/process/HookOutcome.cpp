/*
 * Interprets the raw result of a hook run: exit code and timeout become a kind and a short
 * summary, and a kind converts to text and back.
 */
#include "agent/process/HookOutcome.h"

#include "agent/process/TextTruncation.h"
#include "base/Text.h"

#include <cmath>

namespace quorlai {

namespace {

constexpr qsizetype addedOutputLimit = 10240;

} // namespace

HookOutcome::Kind HookOutcome::kind() const {
    // Tested before the exit code: a hook that ran into the time limit is a warning even when it
    // exits with 0 or 2.
    if (timedOut)
        return Kind::warning;
    if (exitCode == 0)
        return Kind::success;
    if (exitCode == 2)
        return Kind::block;
    return Kind::warning;
}

QString HookOutcome::addedOutput() const {
    return truncatedToUTF8Bytes(text::trimmed(standardOutput), addedOutputLimit);
}

QString HookOutcome::summary() const {
    // Whole seconds, rounded down: a limit of 2.5 reads as "2s".
    if (timedOut)
        return QStringLiteral("timed out after %1s").arg(qint64(std::floor(hook.timeout)));
    if (exitCode == 2)
        return QStringLiteral("blocked");
    if (exitCode == 0)
        return addedOutput().isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok, added output");
    if (exitCode < 0)
        return QStringLiteral("could not start");
    return QStringLiteral("exit %1").arg(exitCode);
}

QString kindText(HookOutcome::Kind kind) {
    switch (kind) {
    case HookOutcome::Kind::success:
        return QStringLiteral("success");
    case HookOutcome::Kind::block:
        return QStringLiteral("block");
    case HookOutcome::Kind::warning:
        return QStringLiteral("warning");
    }
    return {};
}

// Compares against kindText, so both directions share one spelling. The match is exact, and a new
// kind has to be added to this list to be found.
std::optional<HookOutcome::Kind> hookOutcomeKindFromText(const QString& text) {
    for (auto kind : {HookOutcome::Kind::success, HookOutcome::Kind::block, HookOutcome::Kind::warning}) {
        if (kindText(kind) == text)
            return kind;
    }
    return std::nullopt;
}

} // namespace quorlai
