#include "app/AppServices.h"
#include "app/AppState.h"
#include "ui/account/AccessTokensView.h"
#include "ui/account/AccountSettingsView.h"
#include "ui/account/DeviceApprovalView.h"
#include "ui/account/FeedbackView.h"
#include "ui/account/RequestFeatureView.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"

#include <QPointer>

namespace quorlai {

void addAccountArea(DashboardParts& parts) {
    AppState& state = parts.state();
    const AppServices& app = parts.services();
    const AccountServices services{app.api, app.settingsNavigation, state.services().track, app.webBaseURL};
    parts.addSheet(DashboardSheet::feedback,
                   [services](QWidget* parent) -> QDialog* { return new FeedbackView(services, parent); });
    parts.addSheet(DashboardSheet::requestFeature, [services](QWidget* parent) -> QDialog* {
        return new RequestFeatureView(services, parent);
    });
    // The account block at the end of the General page; a deleted account closes the settings window.
    parts.addSettingsPage({QString::fromLatin1(SettingsPageId::account), QStringLiteral("Account settings"),
                           QString(), QString(), [&state, services](QWidget* parent) -> QWidget* {
                               // The block is built before the page joins the window, so the window is
                               // looked up when needed.
                               QPointer<QWidget> host = parent;
                               return new AccountSettingsView(
                                   state,
                                   [host] {
                                       if (host)
                                           host->window()->close();
                                   },
                                   services, parent);
                           }});
    const QString developerAccess = QStringLiteral("Developer access");
    parts.addSettingsPage({QString::fromLatin1(SettingsPageId::accessTokens), QStringLiteral("Access tokens"),
                           QStringLiteral("key"), developerAccess, [services](QWidget* parent) -> QWidget* {
                               return new AccessTokensView(services, parent);
                           }});
    parts.addSettingsPage(
        {QString::fromLatin1(SettingsPageId::approveDevice), QStringLiteral("Approve a device"),
         QStringLiteral("laptopcomputer.and.arrow.down"), developerAccess,
         [services](QWidget* parent) -> QWidget* { return new DeviceApprovalView(services, parent); }});
}

} // namespace quorlai
