#pragma once

namespace quorlai {

class DashboardParts;

// Each area adds what it provides to a new dashboard's parts: one function per area, each in that area's
// folder. The order does not matter: the dashboard takes the parts only once all have been added.
void addChatArea(DashboardParts& parts);
void addSessionPane(DashboardParts& parts);
void addCodeArea(DashboardParts& parts);
void addCodingSidebar(DashboardParts& parts);
void addCloudArea(DashboardParts& parts);
void addSettingsWindow(DashboardParts& parts);
void addUsageAndCodeSettings(DashboardParts& parts);
void addAccountArea(DashboardParts& parts);
void addAuthArea(DashboardParts& parts);

} // namespace quorlai
