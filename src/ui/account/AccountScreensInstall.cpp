/*
 * Registers the account screens with the dashboard: two dialogs, for feedback and feature
 * requests, and three settings pages. Nothing is built here; each registration hands over a
 * factory that creates its widget when called. The factories share one bundle of service
 * references and each holds its own copy, while the application state is captured by reference and
 * must outlive the account page's factory.
 */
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
#include <memory>

namespace quorlai {

void addAccountArea(DashboardParts& parts) {
    AppState& state = parts.state();
    const AppServices& app = parts.services();
    // The struct holds mostly references, so a copy in a closure copies the links and not the
    // services behind them; the tracking function and the web address are held by value.
    const AccountServices services{
        app.account,  app.accessTokens,       app.deviceApproval,     app.featureRequests,
        app.feedback, app.settingsNavigation, state.services().track, app.webBaseURL};
    parts.addSheet(DashboardSheet::feedback,
                   [services](QWidget* parent) -> QDialog* { return new FeedbackView(services, parent); });
    parts.addSheet(DashboardSheet::requestFeature, [services](QWidget* parent) -> QDialog* {
        return new RequestFeatureView(services, parent);
    });
    // The account section at the end of the General page; a deleted account closes the settings window.
    parts.addSettingsPage({.id = QString::fromLatin1(SettingsPageId::account),
                           .title = QStringLiteral("Account settings"),
                           .create = [&state, services](SettingsView&) -> QWidget* {
                               // Built before it joins the window, so the window is looked up when needed.
                               auto self = std::make_shared<QPointer<QWidget>>();
                               // The callback passed here needs the section that this very call
                               // creates, so it captures a shared, still empty pointer that is
                               // filled in right afterwards.
                               auto* section = new AccountSettingsView(
                                   state,
                                   [self] {
                                       // The pointer turns null if the section is destroyed first,
                                       // and then no window is closed.
                                       if (*self)
                                           (*self)->window()->close();
                                   },
                                   services);
                               *self = section;
                               return section;
                           },
                           .sectionOf = QString::fromLatin1(SettingsPageId::general)});
    const QString developerAccess = QStringLiteral("Developer access");
    parts.addSettingsPage(
        {.id = QString::fromLatin1(SettingsPageId::accessTokens),
         .title = QStringLiteral("Access tokens"),
         .icon = QStringLiteral("key"),
         .group = developerAccess,
         .order = 110,
         .create = [services](SettingsView&) -> QWidget* { return new AccessTokensView(services); }});
    parts.addSettingsPage(
        {.id = QString::fromLatin1(SettingsPageId::approveDevice),
         .title = QStringLiteral("Approve a device"),
         .icon = QStringLiteral("laptopcomputer.and.arrow.down"),
         .group = developerAccess,
         .order = 120,
         .create = [services](SettingsView&) -> QWidget* { return new DeviceApprovalView(services); }});
}

} // namespace quorlai
