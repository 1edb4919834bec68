#pragma once

#include <QWidget>

class QLabel;
class QStackedWidget;

namespace quorlai {

class AppState;
class DashboardView;
class FormTextField;
class RequiredUpdateView;
class StyledButton;
class ThemeManager;
class UpdateService;

// The main window's content: the required-update screen, the dashboard or the sign-in screens, with the
// lock screen over them while the app is locked, a user is signed in and no update is required.
// The three screens and the lock screen are plain stand-ins until their own screens arrive.
class RootView : public QWidget {
    Q_OBJECT
public:
    enum class Screen { requiredUpdate, dashboard, signIn };

    RootView(AppState& state, UpdateService& updates, ThemeManager& theme, QWidget* parent = nullptr);

    Screen screen() const { return m_screen; }
    // The lock state (AppLock.isLocked); whether it shows follows the rule above.
    void setLocked(bool locked);
    bool isLockScreenShown() const { return m_lockScreenShown; }
    // The signed-in window's content; none while signed out.
    DashboardView* dashboard() const { return m_dashboardView; }

Q_SIGNALS:
    void lockScreenShownChanged(bool shown);
    // The lock screen's unlock button.
    void unlockRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildRequiredUpdate();
    QWidget* buildSignIn();
    QWidget* buildDashboard();
    QWidget* buildLockScreen();
    void refresh();
    void updateDashboard();
    void applyPalette();
    void signIn();
    // Sheets, popovers and other windows must not stay open over or beside the lock screen.
    void closeSecondaryWindows();

    AppState& m_state;
    UpdateService& m_updates;
    ThemeManager& m_theme;
    Screen m_screen = Screen::signIn;
    bool m_locked = false;
    bool m_lockScreenShown = false;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_requiredUpdate = nullptr;
    QWidget* m_signIn = nullptr;
    QWidget* m_dashboard = nullptr;
    QWidget* m_lockScreen = nullptr;
    RequiredUpdateView* m_requiredUpdateView = nullptr;
    FormTextField* m_email = nullptr;
    FormTextField* m_password = nullptr;
    StyledButton* m_signInButton = nullptr;
    QLabel* m_signInError = nullptr;
    DashboardView* m_dashboardView = nullptr;
};

} // namespace quorlai
