/*
 * Builds the sentence for a failed turn and maps the server's error codes to kinds of failure. A
 * code that is absent or not known gives nothing, which leaves the caller to decide by other
 * means, such as the HTTP status.
 */
#include "agent/session/AgentServiceError.h"

namespace quorlai {

AgentServiceError::AgentServiceError(Kind kind, int status, const QString& payload)
    : Error(describe(kind, status, payload)), m_kind(kind), m_status(status), m_payload(payload) {}

QString AgentServiceError::describe(Kind kind, int status, const QString& payload) {
    switch (kind) {
    case Kind::server:
        // Status 500 with the payload "Request failed" reads "Server error (500): Request failed".
        return QStringLiteral("Server error (%1): %2").arg(status).arg(payload);
    case Kind::notAuthenticated:
        return QStringLiteral("Please sign in again.");
    case Kind::insufficientCredits:
        return QStringLiteral("You have run out of credits.");
    case Kind::endpointUnavailable:
        return QStringLiteral("The coding agent is not available on the server this app is connected to. "
                              "Its API does not serve /api/agent/turn.");
    case Kind::budgetExceeded:
    case Kind::toolsUnsupported:
    case Kind::transport:
        // These kinds have no fixed sentence, so the payload itself is shown.
        break;
    }
    return payload;
}

std::optional<AgentServiceError> AgentServiceError::fromServerCode(const std::optional<QString>& code,
                                                                   const QString& message) {
    if (!code)
        return std::nullopt;
    // The comparison is case-sensitive. The message is dropped for this code, whose sentence is
    // fixed.
    if (*code == QLatin1String("INSUFFICIENT_CREDITS"))
        return insufficientCredits();
    if (*code == QLatin1String("BUDGET_EXCEEDED"))
        return budgetExceeded(message);
    if (*code == QLatin1String("TOOLS_UNSUPPORTED"))
        return toolsUnsupported(message);
    return std::nullopt;
}

} // namespace quorlai
