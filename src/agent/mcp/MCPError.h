#pragma once

#include "base/Error.h"

#include <QString>

namespace quorlai {

// The failures of MCP transports and clients; the message is the sentence the user sees.
class MCPError : public Error {
public:
    enum class Kind { timedOut, closed, rpc, http, invalidResponse, startFailed };

    // "Timed out waiting for <method>."
    static MCPError timedOut(const QString& method);
    // The reason itself; "The server closed the connection." when it is empty.
    static MCPError closed(const QString& reason);
    // "MCP error <code>: <message>"
    static MCPError rpc(qint64 code, const QString& message);
    // "HTTP <status>: <body>", or "HTTP <status>" when the body is empty.
    static MCPError http(qint64 status, const QString& body);
    // "Invalid MCP response: <detail>"
    static MCPError invalidResponse(const QString& detail);
    // The detail itself.
    static MCPError startFailed(const QString& detail);

    Kind kind() const { return m_kind; }
    // The payload: the method, reason, message, body or detail.
    const QString& text() const { return m_text; }
    // The JSON-RPC code or the HTTP status; 0 for the other kinds.
    qint64 code() const { return m_code; }
    const QString& errorDescription() const { return message(); }

    friend bool operator==(const MCPError& a, const MCPError& b) {
        return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_code == b.m_code;
    }

private:
    MCPError(Kind kind, QString text, qint64 code, const QString& sentence)
        : Error(sentence), m_kind(kind), m_text(std::move(text)), m_code(code) {}

    Kind m_kind;
    QString m_text;
    qint64 m_code;
};

} // namespace quorlai
