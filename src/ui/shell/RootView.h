#pragma once

#include "ui/kit/LaterCall.h"

#include <QWidget>

class QLabel;
class QStackedWidget;

namespace quorlai {

class AppLock;
class AppState;
class AuthView;
class DashboardView;
class LockScreenView;
class RequiredUpdateView;
class ThemeManager;
class UpdateService;
struct AppServices;

// The main window's content: the required-update screen, the dashboard or the sign-in screens, with the
// lock screen over them while the app is locked, a user is signed in and no update is required.
class RootView : public QWidget {
    Q_OBJECT
public:
    enum class Screen { requiredUpdate, dashboard, signIn };

    RootView(AppState& state, UpdateService& updates, ThemeManager& theme, const AppServices& services,
             QWidget* parent = nullptr);

    Screen screen() const { return m_screen; }
    // The lock state (AppLock.isLocked); whether it shows follows the rule above.
    void setLocked(bool locked);
    bool isLockScreenShown() const { return m_lockScreenShown; }
    // The signed-in window's content; none while signed out.
    DashboardView* dashboard() const { return m_dashboardView; }
    // The lock the lock screen unlocks and follows (the services' own unless given).
    void setAppLock(AppLock* lock);
    // Built when it first shows, or asked for: a start that reads a saved session first shows an empty page.
    AuthView* authView();
    // None until the lock screen first shows.
    LockScreenView* lockScreen() const { return m_lockScreen; }
    // Whether the empty page shows while the saved session is read.
    bool holdsEmptyPage() const;

Q_SIGNALS:
    void lockScreenShownChanged(bool shown);
    // A dashboard was made at sign-in or discarded at sign-out.
    void dashboardChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RequiredUpdateView* requiredUpdateView();
    QWidget* buildDashboard();
    LockScreenView* lockScreenView();
    QWidget* restoringPage();
    void refresh();
    void updateDashboard();
    void assembleDashboard();
    void presentPendingShare();
    void applyPalette();
    // Sheets, popovers and other windows must not stay open over or beside the lock screen.
    void closeSecondaryWindows();

    AppState& m_state;
    UpdateService& m_updates;
    ThemeManager& m_theme;
    const AppServices& m_services;
    Screen m_screen = Screen::signIn;
    bool m_locked = false;
    // An empty page while the saved session is read, so a signed-in start never shows the sign-in screen.
    QWidget* m_restoring = nullptr;
    bool m_lockScreenShown = false;
    QStackedWidget* m_stack = nullptr;
    AuthView* m_signIn = nullptr;
    QWidget* m_dashboard = nullptr;
    LockScreenView* m_lockScreen = nullptr;
    AppLock* m_appLock = nullptr;
    RequiredUpdateView* m_requiredUpdateView = nullptr;
    DashboardView* m_dashboardView = nullptr;
    // Behind the empty page the dashboard assembles once the user is in: the lists asked for then travel
    // while it does.
    LaterCall m_assembleDashboard{this, [this] { assembleDashboard(); }};
};

} // namespace quorlai
