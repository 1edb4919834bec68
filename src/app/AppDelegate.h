#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>

namespace quorlai {

class AppState;
class OAuthService;
class UpdateService;

// What the delegate reaches in other parts of the application; an unset hook is skipped.
struct AppDelegateHooks {
    // Deep links: true when the router took the URL (it then waits in the router for a screen).
    std::function<bool(const QUrl&)> routeDeepLink;
    // Brings the main window to the front.
    std::function<void()> activate;
    // Closes every window but the main one.
    std::function<void()> closeExtraWindows;
    // Launch: the running instance starts taking links from later ones, notifications and analytics
    // start, the app lock engages when the user asked for it.
    std::function<void()> startInstanceServer;
    std::function<void()> startNotifications;
    std::function<void()> startAnalytics;
    std::function<void()> engageAppLock;
    // Quit: queued analytics go out; the coding sessions are saved.
    std::function<void()> flushAnalytics;
    std::function<void()> saveCodingSessions;
};

// The application's launch, quit and URL-open steps. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // How long quitting waits for the session cookies to reach the secret store.
    static constexpr int cookieFlushTimeoutMs = 3000;
    // The defaults' write, the notification service and the link handler start this long after launching
    // has finished.
    static constexpr int laterServicesDelayMs = 3000;

    // `oauth` completes the Google sign-in a quorlai://auth link ends.
    AppDelegate(AppState& state, UpdateService& updates, OAuthService& oauth, AppDelegateHooks hooks,
                QObject* parent = nullptr);

    // Both launch steps at once.
    void applicationDidFinishLaunching();
    // The app lock engages (when the user asked for it) before anything shows behind it.
    void engageAppLockAtLaunch();
    // The update checks, notifications and analytics: they open connections and load libraries, so the
    // window starts them once it has painted its first frame.
    void startLaunchServices();
    // Saves what must be saved and ends child processes. Runs once, whichever way the app quits.
    void applicationWillTerminate();
    bool hasTerminated() const { return m_terminated; }
    // Each URL in order. While the lock screen covers the window they wait (the newest
    // `maxWaitingURLs`), and go on after unlock.
    static constexpr qsizetype maxWaitingURLs = 32;
    void applicationOpenURLs(const QList<QUrl>& urls);

    // Whether the lock screen covers the window (locked, signed in and no update required).
    void setLockScreenShown(bool shown);
    bool isLockScreenShown() const { return m_lockScreenShown; }
    const QList<QUrl>& waitingURLs() const { return m_waitingURLs; }

private:
    void openURL(const QUrl& url);

    AppState& m_state;
    UpdateService& m_updates;
    OAuthService& m_oauth;
    AppDelegateHooks m_hooks;
    bool m_terminated = false;
    bool m_lockScreenShown = false;
    QList<QUrl> m_waitingURLs;
};

} // namespace quorlai
