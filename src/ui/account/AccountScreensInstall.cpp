#include "ui/account/AccessTokensView.h"
#include "ui/account/DeviceApprovalView.h"
#include "ui/account/FeedbackView.h"
#include "ui/account/RequestFeatureView.h"
#include "ui/settings/SettingsTabs.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/DashboardView.h"

namespace quorlai {

void installAccountScreens(DashboardView& dashboard, AppState& state, ThemeManager&) {
    const AccountServices services = AccountServices::forState(state);
    // The account block of the General tab is built by the settings window itself (AccountSettingsView).
    dashboard.setSheetFactory(DashboardSheet::feedback, [services](QWidget* parent) -> QDialog* {
        return new FeedbackView(services, parent);
    });
    dashboard.setSheetFactory(DashboardSheet::requestFeature, [services](QWidget* parent) -> QDialog* {
        return new RequestFeatureView(services, parent);
    });
    setSettingsTabFactory(QStringLiteral("Access tokens"), [services](QWidget* parent) -> QWidget* {
        return new AccessTokensView(services, parent);
    });
    setSettingsTabFactory(QStringLiteral("Approve a device"), [services](QWidget* parent) -> QWidget* {
        return new DeviceApprovalView(services, parent);
    });
}

} // namespace quorlai
