#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// edit_file: replaces an exact piece of text in an existing file, after approval.
class EditFileTool : public NamedAgentTool {
public:
    EditFileTool(QString name, QString description, bool isMutating = true)
        : NamedAgentTool(std::move(name), std::move(description), isMutating) {}

    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;
};

} // namespace quorlai
