#pragma once

#include "agent/config/CustomAgent.h"
#include "agent/config/HookDefinition.h"
#include "agent/config/InstructionSet.h"
#include "agent/config/MCPServerConfig.h"
#include "agent/config/ProjectSkill.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace quorlai {

// What the user's and a project's configuration folders define for the agent, as one load saw it.
struct ProjectConfig {
    InstructionSet instructions;
    std::vector<ProjectSkill> skills;
    std::vector<CustomAgent> agents;
    std::vector<HookDefinition> hooks; // user hooks first, then project hooks
    std::vector<MCPServerConfig> mcpServers;
    QStringList problems;
    QString projectFingerprint; // of the project's hooks.json and mcp.json

    // Nothing loaded yet; its fingerprint is that of a project with neither file.
    static const ProjectConfig& empty();

    std::vector<HookDefinition> projectHooks() const;
    std::vector<MCPServerConfig> projectMCPServers() const; // disabled ones included
    // The first agent named exactly `name`; nothing without a name.
    std::optional<CustomAgent> agent(const std::optional<QString>& name) const;
    // User items always; project items only in a trusted project.
    std::vector<HookDefinition> runnableHooks(bool trusted) const;
    std::vector<MCPServerConfig> runnableMCPServers(bool trusted) const;

    friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

} // namespace quorlai
