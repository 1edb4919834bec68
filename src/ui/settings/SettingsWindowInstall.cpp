#include "agent/session/CodingSessionStore.h"
#include "app/AppServices.h"
#include "app/SettingsNavigation.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"
#include "ui/settings/SettingsView.h"

namespace quorlai {

void addSettingsWindow(DashboardParts& parts) {
    // The window is built when it opens, once every area has added its pages.
    parts.addSheet(DashboardSheet::settings, [&parts](QWidget* parent) -> QDialog* {
        const AppServices& app = parts.services();
        SettingsServices services{app.api,
                                  app.appLock,
                                  app.analytics(),
                                  app.settingsNavigation,
                                  [sessions = app.codingSessions] { return sessions().runningCount(); },
                                  parts.settingsPages()};
        return new SettingsView(parts.state(), parts.theme(), std::move(services), parent);
    });
    parts.hostSettingsPages(
        {QString::fromLatin1(SettingsPageId::code), QString::fromLatin1(SettingsPageId::accessTokens),
         QString::fromLatin1(SettingsPageId::approveDevice), QString::fromLatin1(SettingsPageId::account)});
    // The window's list finds a page by its id and shows it under the list's title, which must be the
    // page's own.
    parts.whenAssembled([&parts] {
        for (const SettingsPage& page : parts.settingsPages()) {
            if (page.id == QLatin1String(SettingsPageId::account))
                continue;
            const SettingsView::Tab* tab = SettingsView::tab(page.id);
            if (!tab || tab->title != page.title)
                parts.report(QStringLiteral("settings page ") + page.id +
                             QStringLiteral(" has a title the window does not list: ") + page.title);
        }
    });

    // Ctrl+, opens the settings from anywhere in the signed-in window; also listed in the application menu.
    DashboardHost& host = parts.host();
    parts.addAction({QStringLiteral("openSettingsAction"), QStringLiteral("Settings..."),
                     QKeySequence(Qt::CTRL | Qt::Key_Comma), QString::fromLatin1(DashboardMenu::application),
                     QString::fromLatin1(DashboardMenu::firstGroup),
                     [&host] { host.raiseSheet(DashboardSheet::settings); }});

    // A tab asked for while the window is closed opens it; an open window selects the tab itself.
    SettingsNavigation& navigation = parts.services().settingsNavigation;
    QObject::connect(&navigation, &SettingsNavigation::requestedTabChanged, &parts, [&host, &navigation] {
        if (navigation.requestedTab())
            host.raiseSheet(DashboardSheet::settings);
    });
}

} // namespace quorlai
