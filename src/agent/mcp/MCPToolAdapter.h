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
    // `agentName` replaces the name made from the server and tool names when that one is taken.
    MCPToolAdapter(QString server, MCPToolInfo info, std::shared_ptr<MCPManager> manager,
                   QString agentName = QString());

    // The most bytes one tool's input schema may take; a larger one is replaced by an empty object
    // schema. The tools of all servers together get totalSchemaBytes.
    static constexpr qsizetype maxSchemaBytes = 16384;
    static constexpr qsizetype totalSchemaBytes = 262144;

    // "mcp__<server>__<tool>" with every character outside ASCII letters, digits, "_" and "-" made
    // "_", cut to 64 characters.
    static QString agentToolName(const QString& server, const QString& tool);
    // A server's name or description as shown to the user and the model: without control
    // characters (line feeds and tabs stay in descriptions when `keepLineBreaks`) and without any
    // other character that hides or reorders text (`text::isHiddenCharacter`, the rule approvals
    // escape by), so that it can neither fake what an approval shows nor hide words for the model.
    static QString displayText(const QString& text, bool keepLineBreaks);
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
    QString m_agentName;
    bool m_isMutating = true;
};

} // namespace quorlai
