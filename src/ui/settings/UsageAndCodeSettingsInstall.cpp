/*
 * Registers the makers of three pieces of interface with the dashboard: the usage sheet, the team
 * invite sheet and the Code settings page. No widget is built here; each lambda creates a fresh
 * one when it is called, with the parent it is given where there is one.
 */
#include "agent/config/UserConfigFolder.h"
#include "agent/session/CodingSessionStore.h"
#include "app/AppServices.h"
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
    const AppServices& services = parts.services();
    // The captured references name objects obtained from parts, not locals of this function, so
    // they outlast its return. State, theme and services must live for as long as the lambdas can
    // be called.
    parts.addSheet(DashboardSheet::usage, [&state, &theme, &services](QWidget* parent) -> QDialog* {
        return new UsageView(state, services.api, services.webBaseURL, &theme, parent);
    });
    // The token arrives with each call, so one registration serves every invite.
    parts.setInviteSheet([&state, &theme, &services](const QString& token, QWidget* parent) -> QDialog* {
        return new TeamJoinSheet(token, state, services.api, services.webBaseURL, &theme, parent);
    });
    parts.addSettingsPage({.id = QString::fromLatin1(SettingsPageId::code),
                           .title = QStringLiteral("Code"),
                           .icon = QStringLiteral("chevron.left.forwardslash.chevron.right"),
                           .order = 90,
                           .create = [&theme, &services](SettingsView&) -> QWidget* {
                               return new CodeSettingsView(
                                   &services.codingSessions(),
                                   ProjectConfigLoader(UserConfigFolder::defaultPath()), &theme);
                           }});
}

} // namespace quorlai
