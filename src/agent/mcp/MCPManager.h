#pragma once

#include "agent/config/MCPServerConfig.h"
#include "agent/mcp/MCPClient.h"
#include "agent/mcp/MCPServerStatus.h"
#include "agent/tools/CommandSandbox.h"
#include "api/JSONValue.h"
#include "base/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace quorlai {

class AgentTool;

// The MCP servers of one coding session. It lives on the thread that made it (the GUI thread), where
// its operations run one at a time between suspensions; an awaiting operation lets others run, so
// every outcome is recorded only while the record still holds the definition it was started for.
// Make it with std::make_shared: clients' notices hold it weakly.
class MCPManager : public std::enable_shared_from_this<MCPManager> {
public:
    using ChangeHandler = std::function<void(std::vector<MCPServerStatus>)>;

    // `httpSession` must live on this thread and outlive the manager.
    MCPManager(QString workingDirectory, QNetworkAccessManager* httpSession);
    ~MCPManager();
    MCPManager(const MCPManager&) = delete;
    MCPManager& operator=(const MCPManager&) = delete;

    // Told every change of the statuses.
    void setOnChange(ChangeHandler handler) { m_onChange = std::move(handler); }
    // The command sandbox of the session, which project servers start in (MCPStdioTransport::Placement);
    // `extraWritableRoots` as for commands. Takes effect at the next configure(), which restarts the
    // project's stdio servers started under other settings.
    void setSandbox(CommandSandboxSettings sandbox, QStringList extraWritableRoots);
    // What the agent changed in the project since the user trusted it, for starts outside the sandbox.
    void setChangesSinceTrust(std::function<QStringList()> changes) {
        m_changesSinceTrust = std::move(changes);
    }
    // Seconds a server gets to answer the handshake and list its tools.
    double startupTimeout() const { return m_startupTimeout; }
    void setStartupTimeout(double seconds) { m_startupTimeout = seconds; }

    // Runs `runnable` and shows `skipped` (each with its disabled or untrusted state). Unchanged
    // definitions of running, starting or failed servers are left alone. Returns once every server it
    // started is running or failed.
    QCoro::Task<> configure(std::vector<MCPServerConfig> runnable,
                            std::vector<std::pair<MCPServerConfig, MCPServerStatus::State>> skipped);
    // Closes and starts one server again; a disabled or untrusted one is left as it is.
    QCoro::Task<> restart(QString name);
    // Stops waiting for a server that is still starting: it fails with a note that it was skipped, and
    // whatever waits for its start goes on at once. Nothing happens to a server that is not starting.
    void skip(const QString& name);
    QCoro::Task<> stopAll();
    // The server's result; throws ToolError when the server is not running, else the call's error.
    QCoro::Task<JSONValue> callTool(QString server, QString tool, JSONValue arguments,
                                    CancellationToken cancellation = {});

    std::vector<MCPServerStatus> statuses() const;
    // Every listed tool with its server's name, servers in configuration order.
    std::vector<std::pair<QString, MCPToolInfo>> allTools() const;
    // One agent tool per distinct agent-facing name; the earlier server wins a clash.
    std::vector<std::shared_ptr<AgentTool>> toolAdapters();

    // Starts `config` in a throw-away manager and reports the state it reached; the server is stopped
    // again before this returns. Without a session one is made for the test.
    static QCoro::Task<MCPServerStatus::State> testServer(MCPServerConfig config, QString workingDirectory,
                                                          QNetworkAccessManager* httpSession = nullptr);

    // One start under way (opaque outside the manager's own code).
    struct StartupRace;

private:
    struct Server {
        MCPServerConfig config;
        std::shared_ptr<MCPClient> client;
        std::vector<MCPToolInfo> tools;
        MCPServerStatus status;
        // The start under way, while it is.
        std::shared_ptr<StartupRace> startup;
        // The sandbox settings it was started with.
        CommandSandboxSettings sandbox;
    };

    QCoro::Task<> start(MCPServerConfig config);
    void setState(MCPServerStatus::State state, const MCPServerConfig& config);
    QCoro::Task<> refreshTools(QString name);
    void serverClosed(const QString& name, const QString& reason);
    void notifyChange();
    Server* record(const QString& name);
    static MCPServerStatus statusFor(const MCPServerConfig& config, MCPServerStatus::State state);

    std::map<QString, Server> m_servers;
    QStringList m_order;
    QString m_workingDirectory;
    CommandSandboxSettings m_sandbox;
    QStringList m_extraWritableRoots;
    std::function<QStringList()> m_changesSinceTrust;
    double m_startupTimeout = 30.0;
    QPointer<QNetworkAccessManager> m_httpSession;
    ChangeHandler m_onChange;
    // Lives on the manager's thread: start-up timers run on it.
    std::unique_ptr<QObject> m_context;
};

} // namespace quorlai
