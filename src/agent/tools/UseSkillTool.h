#pragma once

#include "agent/tools/AgentTool.h"
#include "agent/config/ProjectSkill.h"

#include <vector>

namespace quorlai {

// use_skill: the full instructions of one skill and the other files of its folder.
class UseSkillTool : public NamedAgentTool {
public:
    static constexpr int maxFiles = 200;

    UseSkillTool(std::vector<ProjectSkill> skills, QString projectRoot);

    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;

    // The regular files below a skill folder (hidden entries, links and SKILL.md at its top left
    // out), at most `limit`, sorted by path. Blocking.
    static QStringList listSkillFiles(const QString& folder, int limit);

private:
    std::vector<ProjectSkill> m_skills;
    QString m_projectRoot;
};

} // namespace quorlai
