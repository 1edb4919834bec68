#include "agent/config/UserConfigFolder.h"
#include "agent/session/CodingSessionStore.h"
#include "api/APIClient.h"
#include "api/AppConfig.h"
#include "app/AppState.h"
#include "start/ThemeManager.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"
#include "ui/settings/CodeSettingsView.h"
#include "ui/settings/TeamJoinSheet.h"
#include "ui/settings/UsageView.h"

namespace quorlai {

void addUsageAndCodeSettings(DashboardParts& parts) {
    AppState& state = parts.state();
    ThemeManager& theme = parts.theme();
    APIClient* api = state.services().api ? state.services().api : &APIClient::shared();
    parts.addSheet(DashboardSheet::usage, [&state, &theme, api](QWidget* parent) -> QDialog* {
        return new UsageView(state, *api, AppConfig::webBaseURL(), &theme, parent);
    });
    parts.setInviteSheet([&state, &theme, api](const QString& token, QWidget* parent) -> QDialog* {
        return new TeamJoinSheet(token, state, *api, AppConfig::webBaseURL(), &theme, parent);
    });
    parts.addSettingsPage({QString::fromLatin1(SettingsPageId::code), QStringLiteral("Code"),
                           QStringLiteral("chevron.left.forwardslash.chevron.right"), QString(),
                           [&theme](QWidget* parent) -> QWidget* {
                               return new CodeSettingsView(
                                   &CodingSessionStore::shared(),
                                   ProjectConfigLoader(UserConfigFolder::defaultPath()), &theme, parent);
                           }});
}

} // namespace quorlai
