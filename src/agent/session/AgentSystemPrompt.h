#pragma once

#include "agent/config/CustomAgent.h"
#include "agent/config/InstructionFile.h"
#include "agent/config/ProjectConfig.h"
#include "agent/config/ProjectSkill.h"
#include "agent/tools/ToolRegistry.h"
#include "agent/workspace/WorkspaceScope.h"

#include <QString>
#include <optional>
#include <vector>

namespace quorlai {

// The project part of a system prompt.
struct AgentPromptProject {
    std::vector<InstructionFile> instructions;
    std::vector<ProjectSkill> skills; // only when the tool set has use_skill
    std::optional<CustomAgent> agent;
    bool isSubagent = false;
};

// The standing instructions; they name the operating system the app runs on.
QString agentSystemPrompt(const QString& folderName, bool hasRunCommand, bool hasUpdatePlan);
std::optional<QString> projectInstructionsSection(const std::vector<InstructionFile>& files);
std::optional<QString> skillsSection(const std::vector<ProjectSkill>& skills);
// Base prompt, instructions, skills and the agent's section; a subagent's closing section too.
QString assembleSystemPrompt(const QString& folderName, bool hasRunCommand, bool hasUpdatePlan,
                             const AgentPromptProject& project);
// The prompt of a run (or one of its subagents) in `scope` with the tool set it was given.
QString runSystemPrompt(const WorkspaceScope& scope, const ProjectConfig& config, const ToolRegistry& tools,
                        const std::optional<CustomAgent>& agent, bool isSubagent);

inline constexpr char16_t subagentPromptSection[] =
    u"\n\n## Subagent\n\nYou are running as a subagent for another agent, which gave you the task above. It "
    u"sees only your final message, so end with a complete, concise report of what you found or changed. You "
    u"cannot start further subagents.";

} // namespace quorlai
