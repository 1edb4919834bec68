/*
 * Fills one DashboardParts by passing the same object to each area's add function in turn, keeping
 * nothing itself.
 */
#include "ui/shell/DashboardScreens.h"

#include "ui/parts/DashboardAreas.h"

namespace quorlai {

void addDashboardAreas(DashboardParts& parts) {
    addSessionPane(parts);
    addCodingSidebar(parts);
    addCloudArea(parts);
    addCodeArea(parts);
    addChatArea(parts);
    addSettingsWindow(parts);
    addUsageAndCodeSettings(parts);
    addAccountArea(parts);
    addAuthArea(parts);
}

} // namespace quorlai
