/*
 * Saves a worktree session's state as a flat JSON object and reads it back under the same six
 * keys. An unset optional field leaves its key out, and a missing key reads back as unset, so the
 * two directions mirror each other.
 */
#include "agent/history/WorktreeSessionState.h"

namespace quorlai {
namespace {

QString requiredString(const nlohmann::json& json, const char* key) {
    // at() throws when the key is missing and get() when the value is not a string; both
    // exceptions derive from nlohmann::json::exception, which is what callers are told to expect.
    return QString::fromStdString(json.at(key).get<std::string>());
}

std::optional<QString> optionalString(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    // A null counts as absent. A value of another wrong type, such as a number, still throws in
    // get() below.
    if (it == json.end() || it->is_null())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

nlohmann::json WorktreeSessionState::toJson() const {
    nlohmann::json json = {{"repoRoot", repoRoot.toStdString()},
                           {"path", path.toStdString()},
                           {"branch", branch.toStdString()},
                           {"baseCommit", baseCommit.toStdString()}};
    if (baseBranch)
        json["baseBranch"] = baseBranch->toStdString();
    if (gitCommonDir)
        json["gitCommonDir"] = gitCommonDir->toStdString();
    return json;
}

WorktreeSessionState WorktreeSessionState::fromJson(const nlohmann::json& json) {
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "worktree state is not an object", &json);
    WorktreeSessionState state;
    state.repoRoot = requiredString(json, "repoRoot");
    state.path = requiredString(json, "path");
    state.branch = requiredString(json, "branch");
    state.baseCommit = requiredString(json, "baseCommit");
    state.baseBranch = optionalString(json, "baseBranch");
    state.gitCommonDir = optionalString(json, "gitCommonDir");
    return state;
}

} // namespace quorlai
