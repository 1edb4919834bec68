/*
 * Turns a server's state into its short label; zero tools reads "0 tools", and only the failed
 * state adds its message.
 */
#include "agent/mcp/MCPServerStatus.h"

namespace quorlai {

QString MCPServerStatus::State::displayText() const {
    switch (kind) {
    case Kind::running:
        return toolCount == 1 ? QStringLiteral("1 tool") : QStringLiteral("%1 tools").arg(toolCount);
    case Kind::failed:
        return QStringLiteral("Failed: ") + message;
    case Kind::disabled:
        return QStringLiteral("Disabled");
    case Kind::untrusted:
        return QStringLiteral("Not trusted");
    case Kind::starting:
        return QStringLiteral("Starting\u2026");
    case Kind::stopped:
        return QStringLiteral("Stopped");
    }
    // Reached only by a value outside the enum, since each kind returns above.
    return {};
}

} // namespace quorlai
