#pragma once

#include "agent/tools/AgentTool.h"

#include <QHash>
#include <memory>
#include <vector>

namespace quorlai {

// The tools one agent run offers the model, by name and in registration order (the order of the
// tool list sent with every turn).
class ToolRegistry {
public:
    ToolRegistry() = default;
    // The first tool of a name wins; later ones of the same name are skipped.
    explicit ToolRegistry(const std::vector<std::shared_ptr<AgentTool>>& tools);

    // read_file, list_directory, glob, grep, write_file, edit_file, update_plan, then run_command
    // when asked for.
    static ToolRegistry standard(bool includeRunCommand);

    std::shared_ptr<AgentTool> tool(const QString& name) const;
    std::vector<std::shared_ptr<AgentTool>> orderedTools() const;
    // Read afresh from the tools on every call.
    std::vector<ToolSchema> schemas() const;

private:
    QHash<QString, std::shared_ptr<AgentTool>> m_tools;
    QStringList m_order;
};

} // namespace quorlai
