#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// glob: project files whose name (or, for a pattern with "/", relative path) matches a pattern.
class GlobTool : public NamedAgentTool {
public:
    static constexpr int maxMatches = 300;

    using NamedAgentTool::NamedAgentTool;

    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;
};

} // namespace quorlai
