#include "app/AppState.h"
#include "app/SettingsNavigation.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/DashboardView.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QPointer>

namespace quorlai {

void installSettingsWindow(DashboardView& dashboard, AppState& state, ThemeManager& theme) {
    dashboard.setSheetFactory(DashboardSheet::settings, [&state, &theme](QWidget* parent) -> QDialog* {
        return new SettingsView(state, theme, SettingsServices{}, parent);
    });

    // Ctrl+, opens the settings from anywhere in the signed-in window.
    auto* open = new QAction(QStringLiteral("Settings..."), &dashboard);
    open->setObjectName(QStringLiteral("openSettingsAction"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    open->setShortcutContext(Qt::WindowShortcut);
    QPointer<DashboardView> target(&dashboard);
    QObject::connect(open, &QAction::triggered, &dashboard, [target] {
        if (target)
            target->setSheetRaised(DashboardSheet::settings, true);
    });
    dashboard.addAction(open);
    // Also listed in the application menu once the dashboard sits in the main window; the entry goes
    // with the dashboard at sign-out.
    QTimer::singleShot(0, &dashboard, [target, open] {
        auto* window = target ? qobject_cast<QMainWindow*>(target->window()) : nullptr;
        auto* menu = window ? window->menuBar()->findChild<QMenu*>(QStringLiteral("applicationMenu")) : nullptr;
        if (!menu)
            return;
        const QList<QAction*> actions = menu->actions();
        QAction* before = nullptr;
        for (QAction* action : actions) {
            if (action->isSeparator()) {
                before = action;
                break;
            }
        }
        menu->insertAction(before, open);
    });

    // A tab asked for while the window is closed opens it; an open window selects the tab itself.
    QObject::connect(&SettingsNavigation::shared(), &SettingsNavigation::requestedTabChanged, &dashboard, [target] {
        if (target && SettingsNavigation::shared().requestedTab())
            target->setSheetRaised(DashboardSheet::settings, true);
    });
}

} // namespace quorlai
