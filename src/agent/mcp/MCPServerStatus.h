#pragma once

#include "agent/config/ProjectConfigOrigin.h"

#include <QString>

namespace quorlai {

// What the screens show for one configured MCP server.
struct MCPServerStatus {
    struct State {
        enum class Kind { running, failed, disabled, untrusted, starting, stopped };
        Kind kind = Kind::stopped;
        qint64 toolCount = 0; // running
        QString message;      // failed

        static State running(qint64 toolCount) { return {Kind::running, toolCount, {}}; }
        static State failed(QString message) { return {Kind::failed, 0, std::move(message)}; }
        static State disabled() { return {Kind::disabled, 0, {}}; }
        static State untrusted() { return {Kind::untrusted, 0, {}}; }
        static State starting() { return {Kind::starting, 0, {}}; }
        static State stopped() { return {Kind::stopped, 0, {}}; }

        // "3 tools", "1 tool", "Failed: …", "Disabled", "Not trusted", "Starting…", "Stopped"
        QString displayText() const;

        friend bool operator==(const State&, const State&) = default;
    };

    QString name;
    ProjectConfigOrigin origin = ProjectConfigOrigin::user;
    QString target; // the definition's display target
    State state;

    friend bool operator==(const MCPServerStatus&, const MCPServerStatus&) = default;
};

} // namespace quorlai
