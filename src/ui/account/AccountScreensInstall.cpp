#include "app/AppState.h"
#include "ui/account/AccessTokensView.h"
#include "ui/account/AccountSettingsView.h"
#include "ui/account/DeviceApprovalView.h"
#include "ui/account/FeedbackView.h"
#include "ui/account/RequestFeatureView.h"
#include "ui/settings/SettingsTabs.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/DashboardView.h"

#include <QPointer>

namespace quorlai {

void installAccountScreens(DashboardView& dashboard, AppState& state, ThemeManager&) {
    const AccountServices services = AccountServices::forState(state);
    dashboard.setSheetFactory(DashboardSheet::feedback, [services](QWidget* parent) -> QDialog* {
        return new FeedbackView(services, parent);
    });
    dashboard.setSheetFactory(DashboardSheet::requestFeature, [services](QWidget* parent) -> QDialog* {
        return new RequestFeatureView(services, parent);
    });
    // The tab factories outlive this dashboard (they are process-wide), so they hold the store weakly
    // and take its services when a tab is built.
    const QPointer<AppState> store(&state);
    const auto servicesNow = [store] {
        return store ? AccountServices::forState(*store) : AccountServices::standard();
    };
    // The account block at the end of the General tab; a deleted account closes the settings window.
    setSettingsTabFactory(QStringLiteral("Account settings"), [store, servicesNow](QWidget* parent) -> QWidget* {
        if (!store)
            return nullptr;
        // The block is built before the tab joins the window, so the window is looked up when needed.
        QPointer<QWidget> host = parent;
        return new AccountSettingsView(
            *store, [host] { if (host) host->window()->close(); }, servicesNow(), parent);
    });
    setSettingsTabFactory(QStringLiteral("Access tokens"), [servicesNow](QWidget* parent) -> QWidget* {
        return new AccessTokensView(servicesNow(), parent);
    });
    setSettingsTabFactory(QStringLiteral("Approve a device"), [servicesNow](QWidget* parent) -> QWidget* {
        return new DeviceApprovalView(servicesNow(), parent);
    });
}

} // namespace quorlai
