#pragma once

namespace quorlai {

class DashboardParts;

// Every area's screens, sheets, settings pages and commands, added to a new dashboard's parts.
void addDashboardAreas(DashboardParts& parts);

} // namespace quorlai
