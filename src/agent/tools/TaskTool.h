#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// task: hands a self-contained piece of work to a subagent through the context's subagent bridge.
class TaskTool : public NamedAgentTool {
public:
    explicit TaskTool(QStringList agentNames);

    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;

private:
    QStringList m_agentNames;
};

} // namespace quorlai
