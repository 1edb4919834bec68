#include "agent/tools/RunCommandTool.h"

#include "agent/history/GitRunner.h"
#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "agent/process/ChildProcessRun.h"
#include "agent/process/LoginShell.h"
#include "agent/tools/NestedRepositories.h"
#include "agent/tools/ReadOnlyCommandClassifier.h"
#include "agent/tools/RiskRules.h"
#include "base/Text.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <algorithm>

namespace quorlai {

namespace {

const QString unsandboxedArgument = QStringLiteral("unsandboxed");

QString retryHint() {
    return QStringLiteral(
        " If the command really needs to run outside the sandbox, call run_command again with "
        "\"unsandboxed\": true. The user will be asked to approve that separately, every time.");
}

// Whether `program` (a command's first word) is git.
bool isGit(const std::optional<QString>& program) {
    return program && program->section(QLatin1Char('/'), -1) == QLatin1String("git");
}

// The settings the app's own git runs use, given through the environment so they win over every
// configuration file: no hooks, no file-system monitor, no bare repository found by walking up.
void addSafeGitSettings(QProcessEnvironment& environment) {
    int count = environment.value(QStringLiteral("GIT_CONFIG_COUNT")).toInt();
    for (const auto& [key, value] : {std::pair{"core.hooksPath", "/dev/null"}, std::pair{"core.fsmonitor", "false"},
                                     std::pair{"safe.bareRepository", "explicit"},
                                     std::pair{"protocol.ext.allow", "never"}}) {
        environment.insert(QStringLiteral("GIT_CONFIG_KEY_%1").arg(count), QString::fromLatin1(key));
        environment.insert(QStringLiteral("GIT_CONFIG_VALUE_%1").arg(count), QString::fromLatin1(value));
        ++count;
    }
    environment.insert(QStringLiteral("GIT_CONFIG_COUNT"), QString::number(count));
}

// Whether a folder from `directory` up to the project root holds a repository other than the
// project's own: a ".git" below the root, or a folder git takes as a repository by itself anywhere
// on the way.
bool inOtherRepository(const QString& directory, const QString& root) {
    const auto isBare = [](const QString& folder) {
        return NestedRepositories::wouldBeRepository(folder, QString());
    };
    QString folder = directory;
    while (folder != root && pathIsWithin(folder, root)) {
        if (QFileInfo::exists(folder + QStringLiteral("/.git")) || QFileInfo(folder + QStringLiteral("/.git")).isSymLink() ||
            isBare(folder))
            return true;
        folder = QFileInfo(folder).path();
    }
    return isBare(root);
}

// Why a git command must run outside the sandbox, or nothing: it writes the files of the project's
// own repository, which the sandbox keeps read-only, so no retry inside could work. Only in the
// project's repository: elsewhere git would find one the command could have planted.
std::optional<QString> repositoryWriteReason(const QString& command, const QString& directory,
                                             const QString& root) {
    const QStringList writes = gitRepositoryWrites(command);
    if (writes.isEmpty() || !QFileInfo::exists(root + QStringLiteral("/.git")) ||
        inOtherRepository(directory, root))
        return std::nullopt;
    QStringList named;
    for (const QString& subcommand : writes)
        named.append(QStringLiteral("git ") + subcommand);
    const QString subject = named.size() == 1 ? named.first()
                                              : named.mid(0, named.size() - 1).join(QStringLiteral(", ")) +
                                                    QStringLiteral(" and ") + named.last();
    return subject + (named.size() == 1 ? QStringLiteral(" writes") : QStringLiteral(" write")) +
           QStringLiteral(" the repository\u2019s metadata, which the sandbox keeps read-only.");
}

// The variables every command gets on top of its environment: no colours, no pager, no terminal.
void addCommandSettings(QProcessEnvironment& environment) {
    environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    environment.insert(QStringLiteral("PAGER"), QStringLiteral("cat"));
    environment.insert(QStringLiteral("GIT_PAGER"), QStringLiteral("cat"));
    environment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("CI"), QStringLiteral("1"));
}

// PATH without the folders a command could have written a program into: relative ones (found
// from the working folder) and those inside the writable places.
QString pathOutside(const QString& path, const QStringList& writableRoots) {
    QStringList kept;
    for (const QString& folder : path.split(QLatin1Char(':'))) {
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        const QString resolved = CommandSandbox::resolvedPath(CommandSandbox::normalizedPath(folder));
        const bool writable =
            std::any_of(writableRoots.begin(), writableRoots.end(), [&](const QString& root) {
                const QString place = CommandSandbox::resolvedPath(CommandSandbox::normalizedPath(root));
                return pathIsWithin(resolved, place) ||
                       pathIsWithin(CommandSandbox::normalizedPath(folder), place);
            });
        if (!writable)
            kept.append(folder);
    }
    return kept.join(QLatin1Char(':'));
}

// An approved git write outside the sandbox runs git, the app's own, on argument lists: no shell
// reads the command and nothing a command could have planted stands in for git or for a program
// git runs by name.
QCoro::Task<RunCommandTool::RunResult> runGitOutside(std::vector<GitInvocation> runs,
                                                     QString workingDirectory, QStringList writableRoots,
                                                     qint64 timeLimitSeconds,
                                                     CancellationToken cancellation) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    addCommandSettings(environment);
    addSafeGitSettings(environment);
    environment.insert(QStringLiteral("PATH"),
                       pathOutside(environment.value(QStringLiteral("PATH")), writableRoots));
    auto output = std::make_shared<CappedBuffer>(RunCommandTool::outputLimit);
    auto unused = std::make_shared<CappedBuffer>(0);
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    bool timedOut = false;
    for (const GitInvocation& run : runs) {
        if ((run.afterSuccess && status != 0) || cancellation.isCancelled())
            continue;
        const CommandSandbox::Launch launch = CommandSandbox::contain(gitExecutablePath(), run.arguments);
        std::shared_ptr<ChildProcess> child;
        try {
            child = ChildProcess::spawn(launch.executable, launch.arguments, environment, workingDirectory,
                                        true, launch.extras);
        } catch (const ChildProcess::SpawnError& error) {
            throw ToolError::failed(QStringLiteral("Could not start git: ") + error.message());
        }
        child->closeStandardInput();
        const double left = std::max(0.001, double(timeLimitSeconds) - double(clock.elapsed()) / 1000.0);
        const ChildProcessRunResult result = co_await followChildProcess(
            child, output, unused, left, RunCommandTool::grace, cancellation, RunCommandTool::grace);
        status = result.exitStatus;
        if (result.timedOut) {
            timedOut = true;
            break;
        }
    }
    co_return RunCommandTool::RunResult{status, output->text(), timedOut, output->truncated(), false};
}

} // namespace

RunCommandTool::RunCommandTool()
    : RunCommandTool(
          QStringLiteral("run_command"),
          QStringLiteral("Run a shell command in the project directory and return its combined stdout and "
                         "stderr plus the exit code. Use this to run tests, builds, linters, formatters and "
                         "git commands. Commands run non-interactively, so do not use anything that waits "
                         "for input, and do not start long-running servers or file watchers. Commands run "
                         "in a sandbox that limits writes to the project, temp folders and package "
                         "caches.")) {}

JSONValue RunCommandTool::parameters() const {
    return JSONValue::objectSchema(
        {
            {QStringLiteral("command"), JSONValue::stringSchema(QStringLiteral("The shell command to run."))},
            {QStringLiteral("working_directory"),
             JSONValue::stringSchema(
                 QStringLiteral("Directory to run in, relative to the project root. Defaults to the root."))},
            {QStringLiteral("timeout_seconds"),
             JSONValue::object(
                 {{QStringLiteral("type"), "integer"},
                  {QStringLiteral("description"),
                   QStringLiteral("How long to allow before the command is killed. Defaults to 120, "
                                  "maximum 600.")}})},
            {unsandboxedArgument,
             JSONValue::object(
                 {{QStringLiteral("type"), "boolean"},
                  {QStringLiteral("description"),
                   QStringLiteral("Run outside the command sandbox. Only after the sandbox blocked the "
                                  "command; the user must approve it separately.")}})},
        },
        {QStringLiteral("command")});
}

QCoro::Task<RunCommandTool::RunResult> RunCommandTool::runProcess(QString command, QString workingDirectory,
                                                                  CommandSandboxSettings sandbox,
                                                                  QStringList writableRoots,
                                                                  qint64 timeLimitSeconds,
                                                                  CancellationToken cancellation) {
    const QString shell = loginShellPath();
    const QStringList shellArguments{QStringLiteral("-l"), QStringLiteral("-c"), command};
    CommandSandbox::Launch launch;
    bool sandboxed = false;
    if (sandbox.enabled) {
        try {
            launch =
                co_await CommandSandbox::wrap(shell, shellArguments, writableRoots, sandbox.allowNetwork);
        } catch (const CommandSandboxUnavailable& error) {
            throw ToolError::failed(error.message() + retryHint());
        }
        sandboxed = true;
    } else {
        launch = CommandSandbox::contain(shell, shellArguments);
    }

    // A sandboxed command sees only the allow-listed variables: the app's tokens stay out.
    QProcessEnvironment environment =
        sandboxed ? CommandSandbox::sandboxEnvironment(QProcessEnvironment::systemEnvironment())
                  : QProcessEnvironment::systemEnvironment();
    addCommandSettings(environment);
    // A git command a remembered answer may cover runs as the app's own git runs do.
    if (isGit(alwaysAllowProgram(command)))
        addSafeGitSettings(environment);

    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(launch.executable, launch.arguments, environment, workingDirectory, true,
                                    launch.extras);
    } catch (const ChildProcess::SpawnError& error) {
        launch.repositories.cancel();
        throw ToolError::failed(QStringLiteral("Could not start the command: ") + error.message());
    }
    // Commands that read input get its end at once.
    child->closeStandardInput();
    try {
        co_await CommandSandbox::started(launch, child);
    } catch (const CommandSandboxUnavailable& error) {
        throw ToolError::failed(error.message() + retryHint());
    }

    auto output = std::make_shared<CappedBuffer>(outputLimit);
    auto unused = std::make_shared<CappedBuffer>(0);
    const ChildProcessRunResult run = co_await followChildProcess(
        child, output, unused, double(timeLimitSeconds), grace, cancellation, grace);
    if (sandboxed)
        co_await CommandSandbox::disarmNewRepositories(std::move(launch.repositories));
    co_return RunResult{run.exitStatus,      output->text(), run.timedOut,
                        output->truncated(), sandboxed,      launch.notice};
}

QCoro::Task<ToolOutput> RunCommandTool::execute(JSONValue arguments, ToolContext context) {
    const std::optional<QString> command = argumentText(arguments, QStringLiteral("command"));
    if (!command || command->isEmpty())
        throw ToolError::missingArgument(QStringLiteral("command"));

    const QString directoryArgument =
        argumentText(arguments, QStringLiteral("working_directory")).value_or(QStringLiteral("."));
    const QString directory = context.scope.resolve(directoryArgument);
    const QString directoryText = context.scope.relativePath(directory);
    if (!QFileInfo(directory).isDir())
        throw WorkspaceScopeError::notADirectory(directoryText);

    const qint64 timeLimit = std::max(
        argumentInt(arguments, QStringLiteral("timeout_seconds")).value_or(defaultTimeLimit), leastTimeLimit);

    const CommandSandboxSettings sandbox = context.sandbox;
    // Asked once, to run outside: inside it could only fail and be asked about again.
    const std::optional<QString> gitWrite =
        sandbox.enabled ? repositoryWriteReason(*command, directory, context.scope.root()) : std::nullopt;
    // Only a command of nothing but git runs outside as git: anything more is asked for as any
    // other run outside the sandbox.
    const std::optional<std::vector<GitInvocation>> gitRuns =
        gitWrite ? gitInvocations(*command) : std::nullopt;
    const std::optional<QString> repositoryWrite = gitRuns ? gitWrite : std::nullopt;
    const bool unsandboxed =
        sandbox.enabled && (gitWrite || argumentBool(arguments, unsandboxedArgument).value_or(false));

    // A sandbox that cannot work here is said before the user is asked about a command that could
    // not run anyway; nothing runs unsandboxed without its own approval.
    if (sandbox.enabled && !unsandboxed) {
        if (const std::optional<QString> reason =
                co_await CommandSandbox::unavailableReason(sandbox.allowNetwork))
            throw ToolError::failed(*reason + retryHint());
    }

    QString detail = QStringLiteral("$ ") + *command + QStringLiteral("\n\nin ") + directoryText;
    if (repositoryWrite)
        detail +=
            QStringLiteral("\n\nRuns outside the command sandbox: ") + *repositoryWrite +
            QStringLiteral(" It can change files anywhere your account can; the repository\u2019s hooks do "
                           "not run.");
    else if (gitWrite)
        // More than git in it: the whole line runs outside, as the user's other approved commands do.
        detail +=
            QStringLiteral("\n\nRuns outside the command sandbox: ") + *gitWrite +
            QStringLiteral(" The whole command runs there as written: it can change files anywhere your "
                           "account can.");
    else if (unsandboxed)
        detail += QStringLiteral(
            "\n\nRuns outside the command sandbox: it can change files anywhere your account can.");
    if (const QStringList notes = RiskRules::notes(*command); !notes.isEmpty())
        detail += QStringLiteral("\n\nWarning: ") + notes.join(QLatin1Char(' '));

    const QString shownDetail = escapedForApproval(detail);
    ApprovalRequest request = unsandboxed ? ApprovalRequest::unsandboxedCommand(*command, directoryText, shownDetail)
                                          : ApprovalRequest::runCommand(*command, directoryText, shownDetail);
    // A remembered "git" stands for the project's repository, not one a write planted inside it.
    if (isGit(alwaysAllowProgram(*command)) && inOtherRepository(directory, context.scope.root()))
        request.rememberable = false;
    const ApprovalDecision decision =
        context.approvals ? co_await context.approvals->requestApproval(request) : ApprovalDecision::deny;
    if (decision == ApprovalDecision::deny) {
        throw ToolError::denied(
            QStringLiteral("running `") + *command +
            (unsandboxed ? QStringLiteral("` outside the sandbox") : QStringLiteral("`")));
    }

    const CommandSandboxSettings effective = unsandboxed ? CommandSandboxSettings{false, true} : sandbox;
    const QStringList writableRoots = QStringList{context.scope.root()} + context.extraWritableRoots;
    const qint64 limit = std::min(timeLimit, mostTimeLimit);
    // Awaited in statements of their own: g++ 12 mishandles co_await inside a conditional expression.
    RunResult result;
    if (repositoryWrite)
        result = co_await runGitOutside(*gitRuns, directory, writableRoots, limit, context.cancellation);
    else
        result =
            co_await runProcess(*command, directory, effective, writableRoots, limit, context.cancellation);
    // What ran outside may have finished a repository a sandboxed command began.
    if (unsandboxed)
        co_await SandboxRunCheck::checkAfterOutsideRun(writableRoots);

    QString content = QStringLiteral("$ ") + *command + QStringLiteral("\nexit code: ") +
                      QString::number(result.exitStatus);
    if (result.timedOut)
        content += QStringLiteral(" (killed after %1s timeout)").arg(limit);
    content +=
        QStringLiteral("\n\n") + (result.output.isEmpty() ? QStringLiteral("(no output)") : result.output);
    if (result.truncated)
        content += QStringLiteral("\n... output truncated at %1KB.").arg(outputLimit / 1024);
    if (!result.notice.isEmpty())
        content += QStringLiteral("\n\n") + result.notice;
    const bool blocked =
        result.sandboxed && !result.timedOut &&
        CommandSandboxSettings::looksBlocked(result.exitStatus, result.output, sandbox.allowNetwork);
    if (blocked) {
        content += QStringLiteral(
            "\n\nThe command sandbox blocked this: writes are limited to the project, the temp "
            "folders and package-manager caches.");
        if (!sandbox.allowNetwork)
            content += QStringLiteral(" Network access is also off for this session.");
        content += retryHint();
    }

    QString status;
    if (result.timedOut)
        status = QStringLiteral("timed out");
    else if (blocked)
        status = QStringLiteral("blocked by sandbox");
    else if (result.exitStatus == 0)
        status = QStringLiteral("ok");
    else
        status = QStringLiteral("exit %1").arg(result.exitStatus);

    ToolOutput output;
    output.content = content;
    output.summary = QStringLiteral("$ ") + text::graphemePrefix(*command, summaryCommandLength) +
                     QStringLiteral(" — ") + status;
    if (decision == ApprovalDecision::allowReadOnly)
        output.approvalNote = QStringLiteral("Auto-approved (read-only)");
    else if (unsandboxed)
        output.approvalNote = QStringLiteral("Ran outside the sandbox");
    co_return output;
}

} // namespace quorlai
