#include "agent/session/CodingSessionStore.h"
#include "app/AppServices.h"
#include "app/SettingsNavigation.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"
#include "ui/settings/SettingsTabViews.h"
#include "ui/settings/SettingsView.h"

namespace quorlai {

void addSettingsWindow(DashboardParts& parts) {
    // The window is built when it opens, once every area has added its pages.
    parts.addSheet(DashboardSheet::settings, [&parts](QWidget* parent) -> QDialog* {
        const AppServices& app = parts.services();
        SettingsServices services{app.personalization,
                                  app.memories,
                                  app.user,
                                  app.appLock,
                                  app.analytics(),
                                  app.settingsNavigation,
                                  [sessions = app.codingSessions] { return sessions().runningCount(); },
                                  parts.settingsPages()};
        return new SettingsView(parts.state(), parts.theme(), std::move(services), parent);
    });
    for (SettingsPage& page : settingsWindowPages())
        parts.addSettingsPage(std::move(page));

    // Ctrl+, opens the settings from anywhere in the signed-in window; also listed in the application menu.
    DashboardHost& host = parts.host();
    parts.addAction({QString::fromLatin1(CommandId::settings), QStringLiteral("Settings..."),
                     QKeySequence(Qt::CTRL | Qt::Key_Comma), QString::fromLatin1(AppMenu::application),
                     QString::fromLatin1(AppMenu::firstGroup),
                     [&host] { host.raiseSheet(DashboardSheet::settings); }});

    // A tab asked for while the window is closed opens it; an open window selects the tab itself.
    SettingsNavigation& navigation = parts.services().settingsNavigation;
    QObject::connect(&navigation, &SettingsNavigation::requestedTabChanged, &parts, [&host, &navigation] {
        if (navigation.requestedTab())
            host.raiseSheet(DashboardSheet::settings);
    });
}

} // namespace quorlai
