#pragma once

#include "api/JSONValue.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace quorlai {

// One connection to an MCP server that carries JSON-RPC messages both ways.
class MCPTransport {
public:
    // Both may be called on any thread; they must hand their work on quickly.
    using MessageHandler = std::function<void(JSONValue message)>;
    using CloseHandler = std::function<void(QString reason)>;

    virtual ~MCPTransport() = default;

    // Opens the connection and starts delivering the server's messages. `onClose` is called at most
    // once, when the server ends the connection; never because of close(). Throws MCPError.
    virtual QCoro::Task<> start(MessageHandler onMessage, CloseHandler onClose) = 0;
    // Sends one message. Throws MCPError (or a network error) when it cannot be delivered.
    virtual QCoro::Task<> send(JSONValue message) = 0;
    // Ends the connection from the client's side; never throws.
    virtual QCoro::Task<> close() = 0;

    // The protocol version agreed in the handshake, for transports that announce it on every
    // message (HTTP); others ignore it. May be called from any thread.
    virtual void setNegotiatedVersion(const QString& version) { Q_UNUSED(version); }
};

} // namespace quorlai
