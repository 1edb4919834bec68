#pragma once

namespace quorlai {

class AppState;
class DashboardView;
class ThemeManager;

// Plugs every area's screens into a new dashboard: its surfaces, sheets and settings tabs.
void installDashboardScreens(DashboardView& dashboard, AppState& state, ThemeManager& theme);

// One installer per area, each in that area's folder.
void installChatScreens(DashboardView& dashboard, AppState& state, ThemeManager& theme);
void installSessionPane(DashboardView& dashboard, AppState& state, ThemeManager& theme);
void installCodeArea(DashboardView& dashboard, AppState& state, ThemeManager& theme);
void installCodingSidebar(DashboardView& dashboard, AppState& state, ThemeManager& theme);
void installCloudScreens(DashboardView& dashboard, AppState& state, ThemeManager& theme);
void installSettingsWindow(DashboardView& dashboard, AppState& state, ThemeManager& theme);
void installUsageAndCodeSettings(DashboardView& dashboard, AppState& state, ThemeManager& theme);
void installAccountScreens(DashboardView& dashboard, AppState& state, ThemeManager& theme);
void installAuthScreens(DashboardView& dashboard, AppState& state, ThemeManager& theme);

} // namespace quorlai
