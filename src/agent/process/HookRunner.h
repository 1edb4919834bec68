#pragma once

#include "agent/config/CommandSandboxSettings.h"
#include "agent/config/HookDefinition.h"
#include "agent/process/HookOutcome.h"
#include "base/CancellationToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorlai {

class ChildProcess;

// Picks the hooks of a lifecycle event and runs one hook at a time under the user's login shell:
// inside the command sandbox in the project folder when its switch is on, and a project's own hook
// whenever the sandbox can run here; else in an empty folder of the app's (a project's own hook only
// with the files it names as trusted, named by absolute paths). It only reports; what a block or an
// added output means is the session's business.
struct HookRunner {
    std::vector<HookDefinition> hooks; // in configuration order
    QString projectRoot;               // the sandbox's working directory and first writable root
    QString sessionId;
    CommandSandboxSettings sandbox;
    QStringList extraWritableRoots;
    // What the agent changed in the project since the user trusted it (ProjectTrustStore): a
    // project's hook that would start outside the sandbox does not start after any change.
    std::function<QStringList()> changesSinceTrust;

    static constexpr qsizetype streamLimit = 65536;

    // The hooks of `event`, in order. For the tool events a hook's matcher is searched (as an ICU
    // regular expression, unanchored) in the tool name; an absent or empty matcher matches every
    // tool, an invalid one only the tool of exactly that name. Other events ignore matchers.
    std::vector<HookDefinition> matchingHooks(HookEvent event, const std::optional<QString>& toolName) const;

    // Runs `hook` with `input` (the encoded HookInput) on its standard input. Never throws: a hook
    // that cannot start is an outcome with exit code -1 and the reason as its standard error. A
    // sandbox that was asked for but cannot be set up is such a reason: the hook never runs
    // unsandboxed behind the user's back. `cancellation` ends the hook (1 s before SIGKILL).
    QCoro::Task<HookOutcome> run(HookDefinition hook, QByteArray input,
                                 CancellationToken cancellation = {}) const;

    // Writes the input to the child's standard input from a thread of its own and closes it; a
    // failed write (the hook exited or closed its input early) is ignored.
    static QCoro::Task<> writeInput(std::shared_ptr<ChildProcess> child, QByteArray input);
};

} // namespace quorlai
