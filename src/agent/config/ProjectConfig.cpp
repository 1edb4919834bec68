/*
 * Selects parts of a loaded configuration by origin, trust and name. The list queries go through
 * kept, which copies the matching items in their order, so callers get lists of their own. Trust
 * is not stored here: the caller passes it in with each call.
 */
#include "agent/config/ProjectConfig.h"

#include "agent/config/ProjectTrustStore.h"

#include <algorithm>
#include <iterator>

namespace quorlai {
namespace {

template <typename Item, typename Keep> std::vector<Item> kept(const std::vector<Item>& items, Keep keep) {
    std::vector<Item> result;
    std::copy_if(items.begin(), items.end(), std::back_inserter(result), keep);
    return result;
}

} // namespace

const ProjectConfig& ProjectConfig::empty() {
    // Built once, on the first call, and shared by reference afterwards.
    static const ProjectConfig config = [] {
        ProjectConfig result;
        result.projectFingerprint = ProjectTrustStore::fingerprint(std::nullopt, std::nullopt);
        return result;
    }();
    return config;
}

std::vector<HookDefinition> ProjectConfig::projectHooks() const {
    return kept(hooks,
                [](const HookDefinition& hook) { return hook.origin == ProjectConfigOrigin::project; });
}

std::vector<MCPServerConfig> ProjectConfig::projectMCPServers() const {
    return kept(mcpServers,
                [](const MCPServerConfig& server) { return server.origin == ProjectConfigOrigin::project; });
}

std::optional<CustomAgent> ProjectConfig::agent(const std::optional<QString>& name) const {
    // No name means that no agent was chosen, which gives the same result as an unknown name.
    if (!name)
        return std::nullopt;
    for (const CustomAgent& candidate : agents) {
        if (candidate.name == *name)
            return candidate;
    }
    return std::nullopt;
}

std::vector<HookDefinition> ProjectConfig::runnableHooks(bool trusted) const {
    return kept(hooks, [trusted](const HookDefinition& hook) {
        return hook.origin == ProjectConfigOrigin::user || trusted;
    });
}

std::vector<MCPServerConfig> ProjectConfig::runnableMCPServers(bool trusted) const {
    return kept(mcpServers, [trusted](const MCPServerConfig& server) {
        // Being disabled outweighs both origin and trust: even a user's server is left out, though
        // projectMCPServers still lists a disabled project server.
        return !server.disabled && (server.origin == ProjectConfigOrigin::user || trusted);
    });
}

} // namespace quorlai
