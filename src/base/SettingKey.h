#pragma once

#include <QString>

namespace quorlai {

// A user-defaults key with the value a user who never set it gets. Each key is declared once, beside
// the code that owns it, and every reader goes through the declaration, so that no two places can
// disagree about the default.
template <typename T> struct SettingKey {
    const char* name;
    T fallback;

    QString key() const { return QString::fromLatin1(name); }
};

// Names of keys owned by layers above the program's startup code, which reads them before those layers
// load: the first theme takes any of them as the mark of an installation that has run before. Their
// owners declare their keys with these names.
namespace settingnames {
inline constexpr char selectedModel[] = "selectedModelId";
inline constexpr char selectedAgentModel[] = "selectedAgentModelId";
inline constexpr char selectedSurface[] = "selectedSurface";
inline constexpr char workspaceBookmarks[] = "workspace.bookmarks";
inline constexpr char legacyWorkspaceBookmark[] = "workspace.bookmark";
inline constexpr char workspaceRecents[] = "workspace.recents";
inline constexpr char analyticsConsent[] = "analyticsConsent";
inline constexpr char appLockEnabled[] = "appLockEnabled";
inline constexpr char reasoningEffortByModel[] = "reasoningEffortByModel";

inline constexpr const char* existingInstallation[] = {
    selectedModel,    selectedAgentModel, selectedSurface, workspaceBookmarks,    legacyWorkspaceBookmark,
    workspaceRecents, analyticsConsent,   appLockEnabled,  reasoningEffortByModel};
} // namespace settingnames

} // namespace quorlai
