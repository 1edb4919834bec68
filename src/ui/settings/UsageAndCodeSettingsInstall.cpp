#include "agent/config/UserConfigFolder.h"
#include "agent/session/CodingSessionStore.h"
#include "api/APIClient.h"
#include "api/AppConfig.h"
#include "app/AppState.h"
#include "ui/settings/CodeSettingsView.h"
#include "ui/settings/SettingsTabs.h"
#include "ui/settings/TeamJoinSheet.h"
#include "ui/settings/UsageView.h"
#include "ui/shell/DashboardScreens.h"
#include "start/ThemeManager.h"
#include "ui/shell/DashboardView.h"

#include <QPointer>

namespace quorlai {

void installUsageAndCodeSettings(DashboardView& dashboard, AppState& state, ThemeManager& theme) {
    APIClient* api = state.services().api ? state.services().api : &APIClient::shared();
    dashboard.setSheetFactory(DashboardSheet::usage, [&state, &theme, api](QWidget* parent) -> QDialog* {
        return new UsageView(state, *api, AppConfig::webBaseURL(), &theme, parent);
    });
    dashboard.setInviteSheetFactory([&state, &theme, api](const QString& token, QWidget* parent) -> QDialog* {
        return new TeamJoinSheet(token, state, *api, AppConfig::webBaseURL(), &theme, parent);
    });
    // The tab factory is the process's and may outlive this dashboard and its theme.
    setSettingsTabFactory(QStringLiteral("Code"), [theme = QPointer<ThemeManager>(&theme)](QWidget* parent) -> QWidget* {
        return new CodeSettingsView(&CodingSessionStore::shared(), ProjectConfigLoader(UserConfigFolder::defaultPath()),
                                    theme.data(), parent);
    });
}

} // namespace quorlai
