/*
 * Describes why a model turn failed as a kind, a status and a payload, from which the base class's
 * message is built once, at construction. The constructor is private, so a new error is made by a
 * named factory, or by fromServerCode, which picks the factory from the server's code.
 */
#pragma once

#include "base/Error.h"

#include <QString>
#include <optional>

namespace quorlai {

// The failure of a model turn, with the sentence the user sees.
class AgentServiceError : public Error {
public:
    enum class Kind {
        budgetExceeded,
        toolsUnsupported,
        server,
        transport,
        notAuthenticated,
        insufficientCredits,
        endpointUnavailable
    };

    // Of these factories only server() takes a status; the others store 0, which describe() does
    // not use for them.
    static AgentServiceError budgetExceeded(const QString& message) { return {Kind::budgetExceeded, 0, message}; }
    static AgentServiceError toolsUnsupported(const QString& message) { return {Kind::toolsUnsupported, 0, message}; }
    static AgentServiceError server(int status, const QString& message) { return {Kind::server, status, message}; }
    static AgentServiceError transport(const QString& message) { return {Kind::transport, 0, message}; }
    static AgentServiceError notAuthenticated() { return {Kind::notAuthenticated, 0, {}}; }
    static AgentServiceError insufficientCredits() { return {Kind::insufficientCredits, 0, {}}; }
    static AgentServiceError endpointUnavailable() { return {Kind::endpointUnavailable, 0, {}}; }

    // The error a server code stands for: INSUFFICIENT_CREDITS, BUDGET_EXCEEDED, TOOLS_UNSUPPORTED.
    static std::optional<AgentServiceError> fromServerCode(const std::optional<QString>& code,
                                                           const QString& message);

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const QString& payload() const { return m_payload; }
    const QString& errorDescription() const { return message(); }

    // Compares the stored parts and not the message, which follows from them.
    friend bool operator==(const AgentServiceError& a, const AgentServiceError& b) {
        return a.m_kind == b.m_kind && a.m_status == b.m_status && a.m_payload == b.m_payload;
    }

private:
    AgentServiceError(Kind kind, int status, const QString& payload);
    // Static because it runs while the base class is being built, before m_kind, m_status and
    // m_payload are set.
    static QString describe(Kind kind, int status, const QString& payload);

    Kind m_kind;
    int m_status;
    QString m_payload;
};

} // namespace quorlai
