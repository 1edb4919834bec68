#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorlai {

// A session's worktree, saved with the session under "worktree".
struct WorktreeSessionState {
    QString repoRoot;
    QString path;
    QString branch;
    QString baseCommit;
    std::optional<QString> baseBranch;
    std::optional<QString> gitCommonDir;

    bool operator==(const WorktreeSessionState&) const = default;

    nlohmann::json toJson() const;
    // Throws nlohmann::json::exception when a required key is missing or a value has the wrong type.
    static WorktreeSessionState fromJson(const nlohmann::json& json);
};

} // namespace quorlai
