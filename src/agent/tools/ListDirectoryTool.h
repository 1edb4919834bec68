#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// list_directory: the direct entries of one project folder, folders first, with file sizes.
class ListDirectoryTool : public NamedAgentTool {
public:
    static constexpr int maxEntries = 500;

    using NamedAgentTool::NamedAgentTool;

    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;

    // "1023B", "1KB", "1.5MB".
    static QString formatFileSize(qint64 bytes);
};

} // namespace quorlai
