#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// write_file: creates a file or replaces its whole content, after approval.
class WriteFileTool : public NamedAgentTool {
public:
    WriteFileTool(QString name, QString description, bool isMutating = true)
        : NamedAgentTool(std::move(name), std::move(description), isMutating) {}

    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;
};

} // namespace quorlai
