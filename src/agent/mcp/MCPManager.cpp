/*
 * Keeps a session's MCP servers connected and offers their tools, with one record per server name
 * in m_servers and the order in m_order. configure() closes what should no longer run, replaces
 * changed records and calls start(), which races the handshake against a timer and skip(). A
 * winning start puts its client and tools into the record, where callTool(), allTools() and
 * toolAdapters() find them. A co_await lets other operations change the records, so a record is
 * looked up again afterwards and its definition or client compared before an outcome is written. A
 * recorded client is taken out of its record before it is closed, so new calls are refused while
 * it shuts down.
 */
#include "agent/mcp/MCPManager.h"

#include "agent/config/EnvironmentReferences.h"
#include "agent/mcp/MCPError.h"
#include "agent/mcp/MCPHTTPTransport.h"
#include "agent/mcp/MCPStdioTransport.h"
#include "agent/mcp/MCPToolAdapter.h"
#include "agent/tools/AgentTool.h"
#include "base/Launch.h"

#include <QCoro/QCoroFuture>
#include <QNetworkAccessManager>
#include <QProcessEnvironment>
#include <QPromise>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace quorlai {
namespace {

// Every request of the handshake and each page of the tool list get this long.
constexpr double requestTimeout = 30.0;

} // namespace

// The outcome of one start-up race: whichever of the start, the timer and the user's skip finishes
// first decides.
struct MCPManager::StartupRace {
    // Finished exactly once, by decide(); start() waits on its future.
    QPromise<void> decided;
    // Checked by each contestant before it writes anything here, so a late finisher leaves the
    // outcome untouched.
    bool isDecided = false;
    // At most one of timedOut, skipped and error is set. None of them set means the start won and
    // tools holds its list, which may be empty.
    bool timedOut = false;
    bool skipped = false;
    std::vector<MCPToolInfo> tools;
    std::exception_ptr error;

    // The caller checks isDecided and stores its outcome first, because start() reads the fields
    // once the future is finished.
    void decide() {
        isDecided = true;
        decided.finish();
    }
};

namespace {

using StartupRace = MCPManager::StartupRace;

// Takes part in the race as the start itself. Both pointers are taken by value, so they live in
// the coroutine's frame across its suspensions. Nothing is thrown to the awaiter: an error becomes
// the outcome, or is dropped when the timer or a skip has already decided.
QCoro::Task<> runStartup(std::shared_ptr<MCPClient> client, std::shared_ptr<StartupRace> race) {
    try {
        co_await client->initialize(requestTimeout);
        std::vector<MCPToolInfo> tools = co_await client->listTools(requestTimeout);
        if (!race->isDecided) {
            race->tools = std::move(tools);
            race->decide();
        }
    } catch (...) {
        // After a timeout or skip, start() closes the client, and the request that fails because
        // of it ends up here with nothing left to report.
        if (!race->isDecided) {
            race->error = std::current_exception();
            race->decide();
        }
    }
}

// Rethrows the stored error to find its type. The pointer must not be null; start() calls this
// only when neither a skip nor the timer decided, which leaves a stored error.
QString startFailureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("The server could not be started.");
    }
}

// The endpoint of an HTTP server after its references are expanded; none unless it is a usable http
// or https address.
std::optional<QUrl> serverURL(const QString& configured) {
    const QString text = expandEnvironmentReferences(configured, QProcessEnvironment::systemEnvironment());
    const qsizetype colon = text.indexOf(u':');
    const QString scheme = colon < 0 ? QString() : text.left(colon);
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

// m_context is created here so that it belongs to the constructing thread; timers and queued
// notices aimed at it run there.
MCPManager::MCPManager(QString workingDirectory, QNetworkAccessManager* httpSession)
    : m_workingDirectory(std::move(workingDirectory)), m_httpSession(httpSession),
      m_context(std::make_unique<QObject>()) {}

// Waits for nothing. An orderly shutdown awaits stopAll() beforehand, as testServer() does.
// Destroying m_context discards the timers and queued calls still aimed at it.
MCPManager::~MCPManager() = default;

void MCPManager::setSandbox(CommandSandboxSettings sandbox, QStringList extraWritableRoots) {
    m_sandbox = sandbox;
    m_extraWritableRoots = std::move(extraWritableRoots);
}

// Returns null for an unknown name and creates nothing. The pointer is good until the record is
// erased, which configure() may do during any suspension, so look it up again after a co_await.
MCPManager::Server* MCPManager::record(const QString& name) {
    auto found = m_servers.find(name);
    return found == m_servers.end() ? nullptr : &found->second;
}

MCPServerStatus MCPManager::statusFor(const MCPServerConfig& config, MCPServerStatus::State state) {
    return MCPServerStatus{config.name, config.origin, config.displayTarget(), std::move(state)};
}

QCoro::Task<> MCPManager::configure(std::vector<MCPServerConfig> runnable,
                                    std::vector<std::pair<MCPServerConfig, MCPServerStatus::State>> skipped) {
    // Holds the manager alive while this coroutine is suspended, even if its last outside owner
    // lets go; the other coroutines here do the same.
    auto self = shared_from_this();
    QSet<QString> runnableNames;
    for (const MCPServerConfig& config : runnable)
        runnableNames.insert(config.name);
    QSet<QString> knownNames = runnableNames;
    for (const auto& entry : skipped)
        knownNames.insert(entry.first.name);

    // Servers that no longer run lose their connection first, one after another.
    const QStringList previousOrder = m_order;
    for (const QString& name : previousOrder) {
        if (runnableNames.contains(name))
            continue;
        Server* server = record(name);
        if (!server)
            continue;
        // With the client gone from the record, callTool() refuses new calls and serverClosed()
        // ignores a notice, so a deliberate close is not shown as a failure.
        std::shared_ptr<MCPClient> client = std::exchange(server->client, nullptr);
        server->tools.clear();
        if (client)
            co_await client->close();
    }

    QStringList kept;
    for (const QString& name : std::as_const(m_order))
        if (knownNames.contains(name))
            kept.append(name);
    // Names that stay keep their place, and new ones are appended, skipped before runnable. With
    // a, b, c before, a now skipped and c and d runnable, the order becomes a, c, d.
    m_order = kept;
    std::erase_if(m_servers, [&](const auto& entry) { return !knownNames.contains(entry.first); });

    for (auto& [config, state] : skipped) {
        if (!m_order.contains(config.name))
            m_order.append(config.name);
        m_servers[config.name] = Server{config, nullptr, {}, statusFor(config, state), nullptr};
    }

    std::vector<MCPServerConfig> toStart;
    for (const MCPServerConfig& config : runnable) {
        if (!m_order.contains(config.name))
            m_order.append(config.name);
        if (Server* server = record(config.name)) {
            using Kind = MCPServerStatus::State::Kind;
            const Kind kind = server->status.state.kind;
            // Sandbox settings matter only to project servers run over stdio; for other servers a
            // change of them is no reason to restart.
            const bool sameSandbox = config.origin != ProjectConfigOrigin::project ||
                                     !std::holds_alternative<MCPServerConfig::Stdio>(config.transport) ||
                                     server->sandbox == m_sandbox;
            // An unchanged failed server is not retried here; that takes restart(). A stopped
            // server, or one that was disabled or untrusted until now, goes on to be started.
            if (server->config == config && sameSandbox &&
                (kind == Kind::running || kind == Kind::starting || kind == Kind::failed))
                continue;
            std::shared_ptr<MCPClient> client = std::exchange(server->client, nullptr);
            if (client)
                co_await client->close();
        }
        m_servers[config.name] = Server{
            config, nullptr, {}, statusFor(config, MCPServerStatus::State::starting()), nullptr, m_sandbox};
        toStart.push_back(config);
    }

    // Announces the new set in one go, with the servers to be started shown as starting, before
    // any of them can report an outcome.
    notifyChange();

    std::vector<QCoro::Task<>> starts;
    starts.reserve(toStart.size());
    // A QCoro task runs as soon as it is called, so the servers start side by side. The loop below
    // only collects them, and the whole wait is about that of the slowest server.
    for (MCPServerConfig& config : toStart)
        starts.push_back(start(std::move(config)));
    for (QCoro::Task<>& task : starts)
        co_await std::move(task);
}

QCoro::Task<> MCPManager::start(MCPServerConfig config) {
    auto self = shared_from_this();

    std::shared_ptr<MCPTransport> transport;
    if (const auto* http = std::get_if<MCPServerConfig::Http>(&config.transport)) {
        const std::optional<QUrl> url = serverURL(http->url);
        // A session that is missing or already deleted ends the start here too, with the same
        // message as an unusable address.
        if (!url || !m_httpSession) {
            setState(MCPServerStatus::State::failed(QStringLiteral("Invalid URL")), config);
            co_return;
        }
        transport = std::make_shared<MCPHTTPTransport>(*url, http->headers, m_httpSession.data());
    } else {
        const auto& stdio = std::get<MCPServerConfig::Stdio>(config.transport);
        MCPStdioTransport::Placement placement{
            config.origin,        m_workingDirectory,      m_sandbox,
            m_extraWritableRoots, config.namedFilesDigest, m_changesSinceTrust};
        transport =
            std::make_shared<MCPStdioTransport>(stdio.command, stdio.args, stdio.env, std::move(placement));
    }

    auto client = std::make_shared<MCPClient>(config.name, transport);
    // The client calls these inside its own operations: the work is posted, never done in place.
    const std::weak_ptr<MCPManager> weak = self;
    QPointer<QObject> context = m_context.get();
    const QString name = config.name;
    client->setToolsChangedHandler([weak, context, name] {
        QMetaObject::invokeMethod(
            context,
            [weak, name] {
                if (auto manager = weak.lock())
                    launch(manager->refreshTools(name));
            },
            Qt::QueuedConnection);
    });
    client->setCloseHandler([weak, context, name](QString reason) {
        QMetaObject::invokeMethod(
            context,
            [weak, name, reason] {
                if (auto manager = weak.lock())
                    manager->serverClosed(name, reason);
            },
            Qt::QueuedConnection);
    });

    auto race = std::make_shared<StartupRace>();
    // Must come before runStartup(), which runs at once up to its first suspension and may already
    // decide the race.
    race->decided.start();
    // Lets skip() reach this race, provided the record still has the definition being started.
    if (Server* server = record(config.name); server && server->config == config)
        server->startup = race;
    QCoro::Task<> operation = runStartup(client, race);
    // Covers the handshake and the tool list together, while requestTimeout limits single
    // requests. A limit of 0.25 seconds gives 250 ms. The timer is not cancelled when the race
    // ends early; firing late, it finds the race decided and does nothing.
    QTimer::singleShot(std::chrono::milliseconds(qint64(m_startupTimeout * 1000.0)), m_context.get(), [race] {
        if (!race->isDecided) {
            race->timedOut = true;
            race->decide();
        }
    });
    QFuture<void> decided = race->decided.future();
    co_await decided;
    // A newer start of the same server may have stored its own race meanwhile; that one must stay
    // reachable for skip().
    if (Server* server = record(config.name); server && server->startup == race)
        server->startup.reset();

    if (!race->timedOut && !race->skipped && !race->error) {
        Server* server = record(config.name);
        if (server && server->config == config) {
            server->client = client;
            server->tools = std::move(race->tools);
            server->status.state = MCPServerStatus::State::running(qint64(server->tools.size()));
            notifyChange();
        } else {
            // The server was removed or redefined while it started, so this connection belongs to
            // no record and is closed here.
            co_await client->close();
        }
        co_return;
    }

    // Closing the client fails its waiting request, so the losing start ends too.
    co_await client->close();
    // Waits until the losing start has really ended, so it no longer uses the client when the
    // failure is recorded. This cannot throw, since runStartup() catches everything.
    co_await std::move(operation);
    // The limit is written without trailing zeros: 30.0 gives "30s" and 2.5 gives "2.5s".
    const QString message =
        race->skipped ? QStringLiteral("Skipped while starting; runs go on without it until you retry it.")
        : race->timedOut
            ? QStringLiteral("Did not start within %1s.").arg(QString::number(m_startupTimeout, 'g', 15))
            : startFailureMessage(race->error);
    // Tools listed before a failed restart must not stay on offer.
    if (Server* server = record(config.name); server && server->config == config)
        server->tools.clear();
    setState(MCPServerStatus::State::failed(message), config);
}

// Drops the state when the server was removed or redefined, so an old start cannot overwrite the
// status of its successor.
void MCPManager::setState(MCPServerStatus::State state, const MCPServerConfig& config) {
    Server* server = record(config.name);
    if (!server || server->config != config)
        return;
    server->status.state = std::move(state);
    notifyChange();
}

// Runs after a server's notice that its tools changed. If the new listing fails, the earlier tools
// and status stay in place.
QCoro::Task<> MCPManager::refreshTools(QString name) {
    auto self = shared_from_this();
    Server* server = record(name);
    if (!server || !server->client)
        co_return;
    std::shared_ptr<MCPClient> client = server->client;
    std::vector<MCPToolInfo> tools;
    try {
        tools = co_await client->listTools(requestTimeout);
    } catch (...) {
        co_return;
    }
    // The earlier pointer may be dangling by now, since the record can be erased during the
    // listing.
    server = record(name);
    // The list is only current for the connection that gave it.
    if (!server || server->client != client)
        co_return;
    server->tools = std::move(tools);
    server->status.state = MCPServerStatus::State::running(qint64(server->tools.size()));
    notifyChange();
}

void MCPManager::serverClosed(const QString& name, const QString& reason) {
    Server* server = record(name);
    // No client means the manager has already let go of the connection, or a start is still under
    // way and its race will set the status.
    if (!server || !server->client)
        return;
    server->client.reset();
    server->tools.clear();
    server->status.state = MCPServerStatus::State::failed(reason);
    notifyChange();
}

QCoro::Task<> MCPManager::restart(QString name) {
    auto self = shared_from_this();
    Server* server = record(name);
    if (!server)
        co_return;
    using Kind = MCPServerStatus::State::Kind;
    // A disabled or untrusted server is not allowed to run: restarting must not start it.
    if (server->status.state.kind == Kind::disabled || server->status.state.kind == Kind::untrusted)
        co_return;
    std::shared_ptr<MCPClient> client = std::exchange(server->client, nullptr);
    if (client) {
        co_await client->close();
        // The close let other operations run, and one of them may have removed the server.
        server = record(name);
        if (!server)
            co_return;
    }
    server->client.reset();
    // The earlier tools stay listed during the restart; start() replaces them on success and
    // clears them on failure.
    server->status.state = MCPServerStatus::State::starting();
    // Recorded so that the next configure() compares against the settings of this start, not those
    // of the previous one.
    server->sandbox = m_sandbox;
    notifyChange();
    MCPServerConfig config = server->config;
    co_await start(std::move(config));
}

void MCPManager::skip(const QString& name) {
    Server* server = record(name);
    if (!server || !server->startup || server->startup->isDecided)
        return;
    // Set before deciding, so that start() picks the message for a skip.
    server->startup->skipped = true;
    server->startup->decide();
}

std::vector<std::pair<QString, MCPToolInfo>> MCPManager::allTools() const {
    std::vector<std::pair<QString, MCPToolInfo>> result;
    // Follows m_order because m_servers is sorted by name.
    for (const QString& name : m_order) {
        auto found = m_servers.find(name);
        if (found == m_servers.end())
            continue;
        for (const MCPToolInfo& tool : found->second.tools)
            result.emplace_back(name, tool);
    }
    return result;
}

QCoro::Task<JSONValue> MCPManager::callTool(QString server, QString tool, JSONValue arguments,
                                            CancellationToken cancellation) {
    auto self = shared_from_this();
    Server* entry = record(server);
    if (!entry || !entry->client)
        throw ToolError::failed(QStringLiteral("MCP server \"%1\" is not running.").arg(server));
    // The copy keeps the client alive for the whole call, even if the record drops it meanwhile.
    std::shared_ptr<MCPClient> client = entry->client;
    co_return co_await client->callTool(std::move(tool), std::move(arguments), std::move(cancellation));
}

QCoro::Task<> MCPManager::stopAll() {
    auto self = shared_from_this();
    const QStringList order = m_order;
    for (const QString& name : order) {
        Server* server = record(name);
        if (!server)
            continue;
        std::shared_ptr<MCPClient> client = std::exchange(server->client, nullptr);
        if (client) {
            co_await client->close();
            server = record(name);
            if (!server)
                continue;
        }
        server->tools.clear();
        using Kind = MCPServerStatus::State::Kind;
        // Failed, disabled and untrusted servers keep their state and with it the reason shown. A
        // stopped one is started again by the next configure() that lists it as runnable, even if
        // unchanged.
        if (server->status.state.kind == Kind::running || server->status.state.kind == Kind::starting)
            server->status.state = MCPServerStatus::State::stopped();
    }
    notifyChange();
}

std::vector<MCPServerStatus> MCPManager::statuses() const {
    std::vector<MCPServerStatus> result;
    for (const QString& name : m_order) {
        auto found = m_servers.find(name);
        if (found != m_servers.end())
            result.push_back(found->second.status);
    }
    return result;
}

// Hands over a full snapshot of the statuses, not just the changed one, and calls the handler
// directly, before the operation in progress goes on.
void MCPManager::notifyChange() {
    if (m_onChange)
        m_onChange(statuses());
}

std::vector<std::shared_ptr<AgentTool>> MCPManager::toolAdapters() {
    std::vector<std::shared_ptr<AgentTool>> adapters;
    QSet<QString> seen;
    qsizetype schemaBytes = 0;
    for (auto& [server, info] : allTools()) {
        // Past the total, further tools are left out: their schemas would go with every turn.
        schemaBytes += std::min(info.inputSchema.jsonString().toUtf8().size(), MCPToolAdapter::maxSchemaBytes) +
                       std::min(info.description.toUtf8().size(), qsizetype(4096));
        if (schemaBytes > MCPToolAdapter::totalSchemaBytes)
            break;
        // Two tools whose names map to the same agent name are both kept: later ones get a number.
        QString name = MCPToolAdapter::agentToolName(server, info.name);
        // Three tools mapping to "x" become "x", "x_2" and "x_3" in listing order. The base is cut
        // so that a numbered name fits in 64 characters: 62 are kept before "_2", 61 before "_10".
        // The shortened name is checked against seen again, as the cut may cause another clash.
        for (int number = 2; seen.contains(name); ++number) {
            const QString suffix = QStringLiteral("_") + QString::number(number);
            name = MCPToolAdapter::agentToolName(server, info.name).left(64 - suffix.size()) + suffix;
        }
        seen.insert(name);
        adapters.push_back(std::make_shared<MCPToolAdapter>(server, info, shared_from_this(), name));
    }
    return adapters;
}

QCoro::Task<MCPServerStatus::State> MCPManager::testServer(MCPServerConfig config, QString workingDirectory,
                                                           QNetworkAccessManager* httpSession) {
    if (config.disabled)
        co_return MCPServerStatus::State::disabled();
    // Declared before the manager so that it is destroyed after it; the session must outlive the
    // manager.
    std::unique_ptr<QNetworkAccessManager> ownSession;
    if (!httpSession) {
        ownSession = std::make_unique<QNetworkAccessManager>();
        httpSession = ownSession.get();
    }
    auto manager = std::make_shared<MCPManager>(std::move(workingDirectory), httpSession);
    // Named first: g++ 12 cannot hold braced lists across a suspension.
    std::vector<MCPServerConfig> runnable{config};
    std::vector<std::pair<MCPServerConfig, MCPServerStatus::State>> skipped;
    // A server that fails to start does not throw here; the failure is found in its status.
    co_await manager->configure(std::move(runnable), std::move(skipped));
    const std::vector<MCPServerStatus> statuses = manager->statuses();
    // Copied before stopAll(), which would turn a running state into a stopped one.
    MCPServerStatus::State state =
        statuses.empty() ? MCPServerStatus::State::stopped() : statuses.front().state;
    co_await manager->stopAll();
    co_return state;
}

} // namespace quorlai
