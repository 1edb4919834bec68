/*
 * Builds the MCP errors, pairing a raw payload and a number for code to inspect with the sentence
 * the user sees.
 */
#include "agent/mcp/MCPError.h"

namespace quorlai {

MCPError MCPError::timedOut(const QString& method) {
    return MCPError(Kind::timedOut, method, 0, QStringLiteral("Timed out waiting for %1.").arg(method));
}

MCPError MCPError::closed(const QString& reason) {
    // text() keeps the empty reason; just the sentence gets the substitute.
    return MCPError(Kind::closed, reason, 0,
                    reason.isEmpty() ? QStringLiteral("The server closed the connection.") : reason);
}

MCPError MCPError::rpc(qint64 code, const QString& message) {
    // The number is filled in before the free text, so a "%2" inside the server's message is not
    // taken for a placeholder.
    return MCPError(Kind::rpc, message, code, QStringLiteral("MCP error %1: %2").arg(code).arg(message));
}

MCPError MCPError::http(qint64 status, const QString& body) {
    return MCPError(Kind::http, body, status,
                    body.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                                   : QStringLiteral("HTTP %1: %2").arg(status).arg(body));
}

MCPError MCPError::invalidResponse(const QString& detail) {
    return MCPError(Kind::invalidResponse, detail, 0, QStringLiteral("Invalid MCP response: ") + detail);
}

MCPError MCPError::startFailed(const QString& detail) {
    return MCPError(Kind::startFailed, detail, 0, detail);
}

} // namespace quorlai
