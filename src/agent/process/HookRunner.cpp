/*
 * Chooses the hooks configured for an event and runs one as a child process, reporting a failed
 * start as an outcome. run goes through stages: decide on the sandbox, build the environment,
 * prepare the launch, spawn, then feed standard input while followChildProcess drains both outputs
 * and waits for the exit. The launch is either wrapped by the sandbox or contained outside it;
 * spawning and following are shared by both paths.
 */
#include "agent/process/HookRunner.h"

#include "agent/config/NamedProjectFiles.h"
#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "agent/process/ChildProcessRun.h"
#include "agent/process/LoginShell.h"
#include "agent/process/NeutralFolder.h"
#include "agent/process/PackageRunners.h"
#include "agent/tools/CommandSandbox.h"
#include "agent/tools/ProjectProgramSandbox.h"
#include "base/Background.h"
#include "base/IcuRegex.h"

#include <QProcessEnvironment>

namespace quorlai {

namespace {

// Seconds between the request to terminate and SIGKILL: a hook with a 60 s limit that ignores the
// request is killed after about 62 s.
constexpr double timeoutGrace = 2.0;
constexpr double cancelGrace = 1.0;

// The -1 makes HookOutcome::kind a warning and its summary "could not start"; the reason travels
// as standard error.
HookOutcome notStarted(const HookDefinition& hook, const QString& reason) {
    return HookOutcome{hook, -1, QString(), reason, false};
}

} // namespace

std::vector<HookDefinition> HookRunner::matchingHooks(HookEvent event,
                                                      const std::optional<QString>& toolName) const {
    std::vector<HookDefinition> result;
    for (const HookDefinition& hook : hooks) {
        if (hook.event != event)
            continue;
        if (!isToolEvent(event) || !hook.matcher || hook.matcher->isEmpty()) {
            result.push_back(hook);
            continue;
        }
        // A tool event without a tool name reaches just the hooks that have no matcher.
        if (!toolName)
            continue;
        // The search is unanchored, so "Edit" also matches "MultiEdit". "Edit(" does not compile
        // as an expression and is compared as plain text instead, matching a tool named exactly
        // "Edit(".
        IcuRegex matcher(*hook.matcher);
        const bool matches = matcher.isValid() ? matcher.search(*toolName) : *toolName == *hook.matcher;
        if (matches)
            result.push_back(hook);
    }
    return result;
}

// Takes both parameters by value: they live in the coroutine's frame and stay valid while the
// write is suspended.
QCoro::Task<> HookRunner::writeInput(std::shared_ptr<ChildProcess> child, QByteArray input) {
    co_await child->writeStandardInput(std::move(input), true);
}

QCoro::Task<HookOutcome> HookRunner::run(HookDefinition hook, QByteArray input,
                                         CancellationToken cancellation) const {
    // Copied before the first suspension: the runner may be gone when this resumes.
    const QString projectRoot = this->projectRoot;
    const CommandSandboxSettings sandbox = this->sandbox;
    const QStringList writableRoots = QStringList{projectRoot} + extraWritableRoots;
    const std::function<QStringList()> changesSinceTrust = this->changesSinceTrust;
    // A project's hook runs what the agent may have rewritten: inside whenever the sandbox works.
    const bool sandboxed = hook.origin == ProjectConfigOrigin::project
                               ? co_await projectProgramSandboxed(sandbox)
                               : sandbox.enabled;

    QProcessEnvironment environment =
        sandboxed ? CommandSandbox::sandboxEnvironment(QProcessEnvironment::systemEnvironment())
                  : QProcessEnvironment::systemEnvironment();
    // Inserted after the base environment is chosen, so these values replace inherited ones of the
    // same name.
    environment.insert(QStringLiteral("QUORLAI_PROJECT_DIR"), projectRoot);
    environment.insert(QStringLiteral("QUORLAI_HOOK_EVENT"), wireName(hook.event));
    environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    environment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    // Inside the sandbox too: its network may be on.
    if (hook.origin == ProjectConfigOrigin::project)
        PackageRunners::keepOffline(environment);

    const QString shell = loginShellPath();
    CommandSandbox::Launch launch;
    QString workingDirectory = projectRoot;
    if (sandboxed) {
        const QStringList shellArguments{QStringLiteral("-l"), QStringLiteral("-c"), hook.command};
        try {
            launch =
                co_await CommandSandbox::wrap(shell, shellArguments, writableRoots, sandbox.allowNetwork);
        } catch (const CommandSandboxUnavailable& error) {
            co_return notStarted(hook, error.message());
        }
    } else {
        // Outside the sandbox nothing runs from the project but the files the user trusted.
        QString command = hook.command;
        // An unset changesSinceTrust skips this check, since calling an empty std::function would
        // throw.
        if (hook.origin == ProjectConfigOrigin::project && changesSinceTrust) {
            if (const auto refusal = NamedProjectFiles::refusal(changesSinceTrust()))
                co_return notStarted(hook, *refusal);
        }
        if (hook.origin == ProjectConfigOrigin::project) {
            // The lambda copies its inputs and touches no member of the runner. Command and digest
            // come from the same NamedProjectFiles object, so the digest compared below belongs to
            // the command that will run.
            auto checking = runInBackground([command, projectRoot] {
                NamedProjectFiles named = NamedProjectFiles::ofShellCommand(command, projectRoot);
                return std::make_pair(named.command, named.digest(projectRoot));
            });
            const std::pair<QString, QString> checked = co_await std::move(checking);
            if (const auto refusal = NamedProjectFiles::refusal(hook.namedFilesDigest, checked.second))
                co_return notStarted(hook, *refusal);
            // The rewritten command is needed because the shell does not start in the project
            // folder here: relative names would no longer resolve to the project's files.
            command = checked.first;
        }
        // User hooks outside the sandbox come here too, with their command unchanged.
        workingDirectory = neutralWorkingFolder(writableRoots);
        launch = CommandSandbox::contain(shell, {QStringLiteral("-l"), QStringLiteral("-c"), command});
    }

    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(launch.executable, launch.arguments, environment, workingDirectory, false,
                                    launch.extras);
    } catch (const ChildProcess::SpawnError& error) {
        // No child exists on this path, so the launch's repositories are cancelled here rather
        // than handed to disarmNewRepositories at the end.
        launch.repositories.cancel();
        co_return notStarted(hook, error.message());
    }
    try {
        co_await CommandSandbox::started(launch, child);
    } catch (const CommandSandboxUnavailable& error) {
        co_return notStarted(hook, error.message());
    }

    // Inside this member function streamLimit is the class constant, 65,536 for each stream; the
    // smaller limits for added output and records apply later.
    auto output = std::make_shared<CappedBuffer>(streamLimit);
    auto errors = std::make_shared<CappedBuffer>(streamLimit);
    // Started before the wait and awaited after it. A QCoro task begins running when called, so
    // the hook can read its input while its output is drained; finishing the write first could
    // deadlock with a hook that fills its output pipe before reading.
    auto writing = writeInput(child, std::move(input));
    const ChildProcessRunResult run = co_await followChildProcess(child, output, errors, hook.timeout,
                                                                  timeoutGrace, cancellation, cancelGrace);
    co_await std::move(writing);
    if (sandboxed)
        co_await CommandSandbox::disarmNewRepositories(std::move(launch.repositories));
    co_return HookOutcome{hook, run.exitStatus, output->text(), errors->text(), run.timedOut};
}

} // namespace quorlai
