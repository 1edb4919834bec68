#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// glob: project files whose name (or, for a pattern with "/", relative path) matches a pattern.
class GlobTool : public AgentTool {
public:
    static constexpr int maxMatches = 300;

    GlobTool(QString name, QString description);

    QString name() const override { return m_name; }
    QString description() const override { return m_description; }
    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;

private:
    QString m_name;
    QString m_description;
};

} // namespace quorlai
