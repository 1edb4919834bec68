#pragma once

#include "agent/mcp/MCPTransport.h"
#include "api/JSONValue.h"
#include "base/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quorlai {

// One tool as an MCP server lists it.
struct MCPToolInfo {
    QString name; // never empty
    QString description;
    JSONValue inputSchema = JSONValue(JSONValue::Object{});
    friend bool operator==(const MCPToolInfo&, const MCPToolInfo&) = default;
};

// JSON-RPC 2.0 with one MCP server over a transport it owns. A client lives on the thread that made
// it (which needs an event loop): every operation and every handler runs there, one at a time
// between suspensions, and messages from the transport's threads are posted to it. Replies are
// matched by id. Make it with std::make_shared: the transport's callbacks hold it weakly.
class MCPClient : public std::enable_shared_from_this<MCPClient> {
public:
    // At most this many tools of one server are used; the rest are left out with a warning.
    static constexpr qsizetype maxToolsPerServer = 512;

    MCPClient(QString serverName, std::shared_ptr<MCPTransport> transport);
    ~MCPClient();
    MCPClient(const MCPClient&) = delete;
    MCPClient& operator=(const MCPClient&) = delete;

    const QString& serverName() const { return m_serverName; }
    // The handshake reply's "serverInfo", once there was one.
    const std::optional<JSONValue>& serverInfo() const { return m_serverInfo; }

    // Called when the server says its tool list changed.
    void setToolsChangedHandler(std::function<void()> handler) { m_toolsChangedHandler = std::move(handler); }
    // Called with the reason when the server ends the connection (not after close()).
    void setCloseHandler(std::function<void(QString)> handler) { m_closeHandler = std::move(handler); }

    // Starts the transport and performs the handshake, each request within `timeoutSeconds`.
    QCoro::Task<> initialize(double timeoutSeconds);
    // Every listed tool, following at most 50 pages, each page within `timeoutSeconds`.
    QCoro::Task<std::vector<MCPToolInfo>> listTools(double timeoutSeconds);
    // The raw "result" of tools/call; no time limit. Cancelling the token fails the call with
    // CancelledError and tells the server.
    QCoro::Task<JSONValue> callTool(QString name, JSONValue arguments, CancellationToken cancellation = {});
    // Fails every waiting request with "The server was stopped." and closes the transport.
    QCoro::Task<> close();

    // One request; throws MCPError, CancelledError or the transport's error.
    QCoro::Task<JSONValue> request(QString method, JSONValue params, std::optional<double> timeoutSeconds,
                                   CancellationToken cancellation = {});
    // One notification; throws when the transport cannot send it.
    QCoro::Task<> notify(QString method, std::optional<JSONValue> params = std::nullopt);

private:
    struct Pending;

    void handleMessage(const JSONValue& message);
    void transportClosed(const QString& reason);
    void cancel(const QString& key, qint64 id);
    void failAllPending(const std::exception_ptr& error);
    // Removes and returns the slot waiting under `key`; nullptr when it was answered already.
    std::shared_ptr<Pending> takePending(const QString& key);
    // Sends a request; when that fails, the request waiting under `key` fails with the send's error.
    static QCoro::Task<> sendInBackground(std::weak_ptr<MCPClient> client,
                                          std::shared_ptr<MCPTransport> transport, QString key,
                                          JSONValue message);
    // Sends a reply or notice best effort: a failure is ignored.
    void sendQuietly(JSONValue message);
    // Runs `work` on the client's thread, if the client still exists then. Callable from any thread.
    static void post(const std::weak_ptr<QObject>& context, const std::weak_ptr<MCPClient>& client,
                     std::function<void(MCPClient&)> work);

    QString m_serverName;
    std::shared_ptr<MCPTransport> m_transport;
    qint64 m_nextID = 1;
    std::map<QString, std::shared_ptr<Pending>> m_pending;
    std::optional<QString> m_closedReason;
    std::function<void()> m_toolsChangedHandler;
    std::function<void(QString)> m_closeHandler;
    std::optional<JSONValue> m_serverInfo;
    // Lives on the client's thread; other threads post through it. Shared so that a poster holds it
    // while posting, and deleted on its own thread.
    std::shared_ptr<QObject> m_context;
};

} // namespace quorlai
