#pragma once

#include <QString>

namespace quorlai {

// The user-level agent configuration folder (~/.quorlai) as the Code settings manage it: created
// private to the user, with an empty MCP server file made on demand. Blocking file work, but small.
class UserConfigFolder {
public:
    UserConfigFolder() = delete;

    static constexpr auto mcpFileName = "mcp.json";
    // The file a missing mcp.json starts as.
    static constexpr auto mcpTemplate = "{\n  \"mcpServers\": {\n  }\n}\n";

    // ~/.quorlai in the current user's home folder.
    static QString defaultPath();

    // Creates the folder (mode 0700) and any missing parents; an existing folder is left as it is.
    // Whether the folder exists afterwards.
    static bool ensureFolder(const QString& folder);

    // Creates the folder and, when the folder holds no mcp.json, writes the template there (mode 0600)
    // atomically; a file that is there, or appears meanwhile, is never replaced. The file's path.
    static QString ensureMCPFile(const QString& folder);
};

} // namespace quorlai
