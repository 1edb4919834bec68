#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// edit_file: replaces an exact piece of text in an existing file, after approval.
class EditFileTool : public AgentTool {
public:
    EditFileTool(QString name, QString description, bool isMutating = true);

    QString name() const override { return m_name; }
    QString description() const override { return m_description; }
    JSONValue parameters() const override;
    bool isMutating() const override { return m_isMutating; }
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;

private:
    QString m_name;
    QString m_description;
    bool m_isMutating;
};

} // namespace quorlai
