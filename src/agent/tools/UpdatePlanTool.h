#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// update_plan: records the model's whole task list through the context's plan bridge.
class UpdatePlanTool : public NamedAgentTool {
public:
    using NamedAgentTool::NamedAgentTool;

    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;

    // The tasks of a "tasks" argument, validated leniently; throws ToolError for an unusable list.
    static std::vector<AgentTask> parseTasks(const JSONValue& arguments);
};

} // namespace quorlai
