#pragma once

#include "agent/tools/AgentTool.h"
#include "agent/tools/CommandSandbox.h"
#include "base/CancellationToken.h"

namespace quorlai {

// run_command: one shell command of the model, run by the user's login shell in the project after
// the user's approval, optionally inside the command sandbox, with a time limit and capped output.
// A command that ran is a result whatever its exit status; only bad arguments, a refusal and a
// command that could not start are errors.
class RunCommandTool : public NamedAgentTool {
public:
    static constexpr qint64 defaultTimeLimit = 120;
    static constexpr qint64 leastTimeLimit = 1;
    static constexpr qint64 mostTimeLimit = 600;
    static constexpr qsizetype outputLimit = 102400;
    static constexpr double grace = 2.0;
    static constexpr qsizetype summaryCommandLength = 60;

    RunCommandTool();
    RunCommandTool(QString name, QString description)
        : NamedAgentTool(std::move(name), std::move(description), true) {}

    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;

    struct RunResult {
        int exitStatus = -1;
        QString output;
        bool timedOut = false;
        bool truncated = false;
        bool sandboxed = false;
        QString notice; // the sandbox's, for the user
    };

    // Runs `command` with `-l -c` under the login shell in `workingDirectory` (an absolute path),
    // inside the sandbox when `sandbox.enabled`, standard error merged into standard output and
    // standard input at its end. Ends the command's process group after `timeLimitSeconds` or when
    // `cancellation` fires (SIGTERM, SIGKILL 2 s later). Throws ToolError::failed when the command
    // cannot start, the sandbox's own sentence included. A git command an "allow always" answer
    // may cover runs as the app's own git runs do (no hooks, no file-system monitor).
    static QCoro::Task<RunResult> runProcess(QString command, QString workingDirectory,
                                             CommandSandboxSettings sandbox, QStringList writableRoots,
                                             qint64 timeLimitSeconds, CancellationToken cancellation);
};

} // namespace quorlai
