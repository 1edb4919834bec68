#pragma once

#include "agent/config/ProjectConfigOrigin.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <variant>

namespace quorlai {

// One configured MCP server. Values keep their "${env:NAME}" references unexpanded; the transports
// expand them when the server starts.
struct MCPServerConfig {
    struct Stdio {
        QString command;
        QStringList args;
        std::map<QString, QString> env;
        friend bool operator==(const Stdio&, const Stdio&) = default;
    };
    struct Http {
        QString url;
        std::map<QString, QString> headers;
        friend bool operator==(const Http&, const Http&) = default;
    };
    using Transport = std::variant<Stdio, Http>;

    QString name;
    Transport transport;
    bool disabled = false;
    ProjectConfigOrigin origin = ProjectConfigOrigin::project;
    // Loaded for a start outside the sandbox: the digest of the project files its command line
    // names (NamedProjectFiles) as the trust covers them. Such a start refuses other contents.
    std::optional<QString> namedFilesDigest;

    // Where the server runs, for the screens: the shell-quoted command line of a stdio server, the
    // URL of an HTTP server; credentials in either are hidden.
    QString displayTarget() const;

    friend bool operator==(const MCPServerConfig&, const MCPServerConfig&) = default;
};

} // namespace quorlai
