#pragma once

#include "agent/mcp/MCPClient.h"
#include "agent/tools/AgentTool.h"

#include <memory>
#include <utility>

namespace quorlai {

class MCPManager;

// One tool of a connected MCP server, offered to the agent. Every call asks for approval first.
class MCPToolAdapter : public AgentTool {
public:
    MCPToolAdapter(QString server, MCPToolInfo info, std::shared_ptr<MCPManager> manager);

    // "mcp__<server>__<tool>" with every character outside ASCII letters, digits, "_" and "-" made
    // "_", cut to 64 characters.
    static QString agentToolName(const QString& server, const QString& tool);
    // The model's text for a tools/call result, and whether the server flagged it as an error.
    static std::pair<QString, bool> renderResult(const JSONValue& result);

    const QString& server() const { return m_server; }
    const MCPToolInfo& info() const { return m_info; }

    QString name() const override;
    QString description() const override;
    JSONValue parameters() const override;
    bool isMutating() const override { return m_isMutating; }
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;

private:
    QString m_server;
    MCPToolInfo m_info;
    std::shared_ptr<MCPManager> m_manager;
    bool m_isMutating = true;
};

} // namespace quorlai
