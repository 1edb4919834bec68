#pragma once

#include "app/AppDelegate.h"
#include "start/MainWindow.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QAction;

namespace quorlai {

class ActionRegistry;
class AppState;
class DashboardView;
class RootView;
class TerminationSignals;
class ThemeManager;
class UpdateService;
struct AppServices;
struct UpdateState;

// The application: the one main window with its root content, the delegate's launch, quit and URL
// steps, and quitting from the window, the quit command, SIGTERM and SIGINT alike.
class QuorlAIApp : public QObject {
    Q_OBJECT
public:
    // Registers the bundled fonts. `hooks` reach the parts built elsewhere; the window ones are filled here.
    // `window` is one made by MainWindow::make() that may already show; without it the app makes its own.
    // `services` outlive the app.
    QuorlAIApp(AppState& state, UpdateService& updates, ThemeManager& theme, const AppServices& services,
               AppDelegateHooks hooks = {}, std::unique_ptr<MainWindow> window = nullptr,
               QObject* parent = nullptr);
    ~QuorlAIApp() override;

    MainWindow& window() { return *m_window; }
    RootView& root() { return *m_root; }
    AppDelegate& delegate() { return *m_delegate; }
    // The application's own commands (About, the update command, New Chat, Quit).
    ActionRegistry& commands() { return *m_commands; }
    // The command of that id, the application's own or the signed-in window's; none when neither has it.
    QAction* command(const QString& id) const;

    // Shows the window and runs the launch steps: the app lock at once, the services after the first screen's
    // frame (not the empty page held while a saved session is read: they would hold up the screen after it).
    // How long the services wait at most for that frame: for a window that never paints, or a session read
    // held up by the keyring's own unlock prompt.
    static constexpr int launchServicesFallbackMs = 1000;
    void launch(int servicesFallbackMs = launchServicesFallbackMs);
    // Runs `work` once after the first screen's frame, as the launch's services do (or after `fallbackMs`
    // when not negative).
    void afterFirstScreen(QObject* context, std::function<void()> work, int fallbackMs = -1);
    // Opens URLs handed over on the command line or by a later instance.
    void openURLs(const QStringList& links);

    // The update command's label for a state of the updater.
    static QString updateMenuItem(const UpdateState& state);
    // The About box: name, version, build and the fonts' licences.
    void showAboutPanel();

private:
    void addCommands();
    void connectUpdates();
    void checkForUpdates();
    DashboardView* shownDashboard() const;

    UpdateService& m_updates;
    const AppServices& m_services;
    std::unique_ptr<MainWindow> m_window;
    RootView* m_root = nullptr;
    ActionRegistry* m_commands = nullptr;
    AppDelegate* m_delegate = nullptr;
    TerminationSignals* m_signals = nullptr;
};

} // namespace quorlai
