#include "agent/mcp/MCPStdioTransport.h"

#include "agent/config/EnvironmentReferences.h"
#include "agent/config/NamedProjectFiles.h"
#include "agent/config/ProjectConfigLoader.h"
#include "agent/mcp/MCPError.h"
#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "agent/process/LoginShell.h"
#include "agent/process/NeutralFolder.h"
#include "agent/process/PackageRunners.h"
#include "agent/tools/CommandSandbox.h"
#include "agent/tools/ProjectProgramSandbox.h"
#include "base/Background.h"
#include "base/SerialQueue.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QProcessEnvironment>
#include <QPromise>
#include <mutex>

namespace quorlai {

struct MCPStdioTransport::State {
    std::mutex mutex; // guards the four fields below
    std::shared_ptr<ChildProcess> process;
    QByteArray lineBuffer;
    bool discardingLine = false; // inside a line that grew past maxLineBytes
    bool closed = false;

    std::shared_ptr<CappedBuffer> stderrTail =
        std::make_shared<CappedBuffer>(stderrTailBytes, CappedBuffer::Keep::tail);
    // Keeps whole lines apart and in the order they were sent.
    SerialQueue writeQueue;
    QPromise<void> ended;
    // A project server's command line and where it ran, set before it starts: a package runner's
    // exit names a package that is not installed.
    QStringList projectWords;
    bool sandboxed = false;

    State() { ended.start(); }

    std::vector<QByteArray> takeLines(QByteArrayView chunk);
    QString exitMessage(int status) const;
};

QString MCPStdioTransport::State::exitMessage(int status) const {
    const QString errors = stderrTail->text();
    if (const auto missing = PackageRunners::notInstalledReason(projectWords, errors, sandboxed))
        return *missing;
    return MCPStdioTransport::exitMessage(status, errors);
}

std::vector<QByteArray> MCPStdioTransport::State::takeLines(QByteArrayView chunk) {
    std::vector<QByteArray> lines;
    std::lock_guard lock(mutex);
    if (closed)
        return lines;
    while (!chunk.isEmpty()) {
        const qsizetype end = chunk.indexOf('\n');
        if (discardingLine) {
            if (end < 0)
                return lines;
            discardingLine = false;
            chunk = chunk.sliced(end + 1);
            continue;
        }
        const qsizetype length = lineBuffer.size() + (end < 0 ? chunk.size() : end);
        if (length > maxLineBytes) {
            qWarning() << "MCPStdioTransport: dropped a line longer than" << maxLineBytes << "bytes";
            lineBuffer.clear();
            discardingLine = true;
            continue;
        }
        if (end < 0) {
            lineBuffer.append(chunk);
            return lines;
        }
        lineBuffer.append(chunk.first(end));
        chunk = chunk.sliced(end + 1);
        if (lineBuffer.endsWith('\r'))
            lineBuffer.chop(1);
        if (!lineBuffer.isEmpty())
            lines.push_back(std::exchange(lineBuffer, {}));
    }
    return lines;
}

namespace {

// Lines that are not JSON are skipped: servers sometimes print banners on standard output.
void deliverLines(const std::vector<QByteArray>& lines, const MCPTransport::MessageHandler& onMessage) {
    for (const QByteArray& line : lines) {
        if (std::optional<JSONValue> message = JSONValue::decode(line))
            onMessage(std::move(*message));
    }
}

} // namespace

MCPStdioTransport::MCPStdioTransport(QString command, QStringList args, std::map<QString, QString> env,
                                     Placement placement)
    : m_command(std::move(command)), m_args(std::move(args)), m_env(std::move(env)),
      m_placement(std::move(placement)), m_state(std::make_shared<State>()) {}

MCPStdioTransport::~MCPStdioTransport() {
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->closed)
            child = m_state->process;
        m_state->closed = true;
    }
    if (child)
        child->terminate(2.0);
}

QCoro::Task<> MCPStdioTransport::followServer(std::shared_ptr<ChildProcess> child, std::weak_ptr<State> weak,
                                              QCoro::Task<> readingErrors,
                                              std::function<void(QByteArrayView)> onOutput,
                                              CloseHandler onClose,
                                              std::optional<CommandSandbox::RunCheck> sandboxCheck) {
    co_await child->readStandardOutput(std::move(onOutput));
    const int status = co_await child->waitForExit();
    // The exit took the rest of the group with it, so standard error has reached its end too.
    co_await std::move(readingErrors);
    if (sandboxCheck)
        co_await CommandSandbox::disarmNewRepositories(std::move(*sandboxCheck));
    const auto state = weak.lock();
    if (!state)
        co_return;
    bool report = false;
    {
        std::lock_guard lock(state->mutex);
        report = !std::exchange(state->closed, true);
        state->lineBuffer.clear();
    }
    if (report)
        onClose(state->exitMessage(status));
    state->ended.finish();
}

QCoro::Task<> MCPStdioTransport::start(MessageHandler onMessage, CloseHandler onClose) {
    // Only copies from here on: the transport may be gone when a suspension ends.
    const std::shared_ptr<State> state = m_state;
    const Placement placement = m_placement;
    // A project's server runs what the agent may have rewritten: inside whenever the sandbox works.
    const bool projectServer = placement.origin == ProjectConfigOrigin::project;
    const bool sandboxed = projectServer && co_await projectProgramSandboxed(placement.sandbox);
    const QProcessEnvironment application = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment =
        sandboxed ? CommandSandbox::sandboxEnvironment(application) : application;
    for (const auto& [name, value] : m_env)
        environment.insert(name, expandEnvironmentReferences(value, application));
    QStringList words = ProjectConfigLoader::commandWords(MCPServerConfig::Stdio{m_command, m_args, m_env});
    // npx and its kin never fetch a project server's package, inside the sandbox (its network may be
    // on) or outside; set after the configured variables, which cannot undo it.
    if (projectServer)
        PackageRunners::keepOffline(environment);

    // The login shell gives the server the user's PATH; `exec "$0" "$@"` then hands every argument
    // over unchanged, without the shell reading any of them.
    const auto shellArguments = [](const QStringList& command) {
        return QStringList{QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\"")} +
               command;
    };
    const QStringList writableRoots = QStringList{placement.projectRoot} + placement.extraWritableRoots;
    CommandSandbox::Launch launch;
    QString workingDirectory;
    if (sandboxed) {
        words = PackageRunners::offlineWords(words);
        const QStringList arguments = shellArguments(words);
        try {
            launch = co_await CommandSandbox::wrap(loginShellPath(), arguments, writableRoots,
                                                   placement.sandbox.allowNetwork);
        } catch (const CommandSandboxUnavailable& error) {
            throw MCPError::startFailed(error.message());
        }
        workingDirectory = placement.projectRoot;
    } else {
        if (projectServer && placement.changesSinceTrust) {
            if (const auto refusal = NamedProjectFiles::refusal(placement.changesSinceTrust()))
                throw MCPError::startFailed(*refusal);
        }
        if (projectServer) {
            const QString root = placement.projectRoot;
            auto checking = runInBackground([words, root] {
                NamedProjectFiles named = NamedProjectFiles::ofArguments(words, root);
                return std::make_pair(named.words, named.digest(root));
            });
            const std::pair<QStringList, QString> checked = co_await std::move(checking);
            if (const auto refusal = NamedProjectFiles::refusal(placement.namedFilesDigest, checked.second))
                throw MCPError::startFailed(*refusal);
            words = PackageRunners::offlineWords(checked.first);
        }
        workingDirectory = neutralWorkingFolder(writableRoots);
        // Nothing the server starts outlives it.
        launch = CommandSandbox::contain(loginShellPath(), shellArguments(words));
    }
    if (projectServer) {
        state->projectWords = words;
        state->sandboxed = sandboxed;
    }
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(launch.executable, launch.arguments, environment, workingDirectory, false,
                                    launch.extras);
    } catch (const ChildProcess::SpawnError& error) {
        launch.repositories.cancel();
        throw MCPError::startFailed(error.message());
    }
    try {
        co_await CommandSandbox::started(launch, child);
    } catch (const CommandSandboxUnavailable& error) {
        throw MCPError::startFailed(error.message());
    }
    bool closedMeanwhile = false;
    {
        std::lock_guard lock(state->mutex);
        closedMeanwhile = state->closed;
        state->process = child;
    }
    if (closedMeanwhile) {
        child->terminate(2.0);
        throw MCPError::closed(QString());
    }

    const std::weak_ptr<State> weak = state;
    std::function<void(QByteArrayView)> onError = [weak](QByteArrayView chunk) {
        if (const auto state = weak.lock())
            state->stderrTail->append(chunk);
    };
    QCoro::Task<> readingErrors = child->readStandardError(std::move(onError));

    std::function<void(QByteArrayView)> onOutput = [weak, onMessage](QByteArrayView chunk) {
        // Once the transport is gone or closed the bytes are dropped.
        if (const auto state = weak.lock())
            deliverLines(state->takeLines(chunk), onMessage);
    };
    // Runs on by itself; it holds the transport's state only weakly.
    std::optional<CommandSandbox::RunCheck> sandboxCheck;
    if (sandboxed)
        sandboxCheck = std::move(launch.repositories);
    followServer(child, weak, std::move(readingErrors), std::move(onOutput), std::move(onClose),
                 std::move(sandboxCheck));
    co_return;
}

std::vector<QByteArray> MCPStdioTransport::takeLines(QByteArrayView chunk) {
    return m_state->takeLines(chunk);
}

QString MCPStdioTransport::exitMessage(int status, const QString& stderrText) {
    QStringList pieces = stderrText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (pieces.size() > 5)
        pieces = pieces.mid(pieces.size() - 5);
    const QString tail = pieces.join(QLatin1Char('\n'));
    QString message = QStringLiteral("The server exited (code %1)").arg(status);
    return tail.isEmpty() ? message + QLatin1Char('.') : message + QStringLiteral(": ") + tail;
}

QByteArray MCPStdioTransport::encodeMessageLine(const JSONValue& message) {
    QByteArray line = QByteArray::fromStdString(message.toJson().dump());
    line.append('\n');
    return line;
}

QCoro::Task<> MCPStdioTransport::send(JSONValue message) {
    const std::shared_ptr<State> state = m_state;
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(state->mutex);
        if (!state->closed)
            child = state->process;
    }
    if (!child)
        throw MCPError::closed(QString());
    const QByteArray line = encodeMessageLine(message);

    // Only `state` and `child` are used from here on: the transport may be gone when this resumes.
    auto turn = co_await state->writeQueue.acquire();
    const bool written = co_await child->writeStandardInput(line, false);
    if (written)
        co_return;
    // A closed input nearly always means the server is ending: its exit, a moment later, says why.
    for (int i = 0; i < 20 && child->isRunning(); ++i)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    if (const std::optional<int> status = child->exitStatus()) {
        // Its standard error is read to the end before it counts as ended: the last lines say why it exited.
        for (int i = 0; i < 20 && !state->ended.future().isFinished(); ++i)
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        throw MCPError::closed(state->exitMessage(*status));
    }
    throw MCPError::closed(QStringLiteral("Could not write to the server."));
}

QFuture<void> MCPStdioTransport::whenServerEnded() const {
    return m_state->ended.future();
}

QCoro::Task<> MCPStdioTransport::close() {
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        m_state->lineBuffer.clear();
        child = m_state->process;
    }
    // Closed is set, so the readers drop whatever still arrives and no exit is reported.
    if (child)
        child->terminate(2.0);
    co_return;
}

} // namespace quorlai
