#include "app/AppDelegate.h"

#include "agent/process/ChildProcessRegistry.h"
#include "api/OAuthService.h"
#include "api/SessionCookies.h"
#include "app/AccountSession.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "platform/UrlSchemeHandler.h"
#include "start/UserDefaults.h"
#include "update/UpdateService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace quorlai {

AppDelegate::AppDelegate(AppState& state, UpdateService& updates, OAuthService& oauth, AppDelegateHooks hooks,
                         QObject* parent)
    : QObject(parent), m_state(state), m_updates(updates), m_oauth(oauth), m_hooks(std::move(hooks)) {}

void AppDelegate::applicationDidFinishLaunching() {
    engageAppLockAtLaunch();
    startLaunchServices();
}

void AppDelegate::engageAppLockAtLaunch() {
    if (m_hooks.engageAppLock)
        m_hooks.engageAppLock();
}

void AppDelegate::startLaunchServices() {
    if (m_terminated)
        return;
    if (m_hooks.startInstanceServer)
        m_hooks.startInstanceServer();
    m_updates.startAutomaticChecks();
    if (m_hooks.startAnalytics)
        m_hooks.startAnalytics();
    // These wait until the start is over, each for what it holds the main thread with while the first
    // screen's keyring read and requests wait for it: the defaults' write for the disk, the notification
    // service for its calls on the session bus. The link handler's registration runs a shell script whose
    // processes would take the processor from the first screen.
    QTimer::singleShot(laterServicesDelayMs, this, [this] {
        if (m_terminated)
            return;
        UserDefaults::writeHeldChanges();
        if (m_hooks.startNotifications)
            m_hooks.startNotifications();
        // A copy no package manages (a tarball, a development build) receives the browser's links (invites,
        // device approvals, shares) only through the handler it registers itself, pointing at its own path;
        // a packaged copy leaves it to its package's entry. The entry is written off this thread.
        launch([]() -> QCoro::Task<> {
            if (!co_await installUrlSchemeHandler(QCoreApplication::applicationFilePath()))
                qWarning("AppDelegate: could not register the quorlai: link handler");
        }());
    });
}

void AppDelegate::applicationWillTerminate() {
    if (m_terminated)
        return;
    m_terminated = true;
    UserDefaults::writeHeldChanges();
    if (m_hooks.flushAnalytics)
        m_hooks.flushAnalytics();
    if (auto& task = m_updates.automaticChecksTask()) {
        task->cancel();
        task.reset();
    }
    m_state.account().applicationWillTerminate();
    // The cookies are written in the background; the process must not end before they are.
    QEventLoop loop;
    bool flushed = false;
    launch([](bool* done, QPointer<QEventLoop> wait) -> QCoro::Task<> {
        co_await SessionCookies::flush();
        *done = true;
        if (wait)
            wait->quit();
    }(&flushed, &loop));
    if (!flushed) {
        QTimer::singleShot(cookieFlushTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (m_hooks.saveCodingSessions)
        m_hooks.saveCodingSessions();
    ChildProcessRegistry::shared().killAll();
}

void AppDelegate::applicationOpenURLs(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (m_lockScreenShown) {
            if (m_waitingURLs.size() >= maxWaitingURLs)
                m_waitingURLs.removeFirst();
            m_waitingURLs << url;
        } else
            openURL(url);
    }
}

void AppDelegate::setLockScreenShown(bool shown) {
    if (shown == m_lockScreenShown)
        return;
    m_lockScreenShown = shown;
    if (shown)
        return;
    const QList<QUrl> waiting = std::exchange(m_waitingURLs, {});
    for (const QUrl& url : waiting)
        openURL(url);
}

void AppDelegate::openURL(const QUrl& url) {
    if (m_hooks.routeDeepLink && m_hooks.routeDeepLink(url)) {
        if (m_hooks.activate)
            m_hooks.activate();
        return;
    }
    if (url.scheme() != QLatin1String("quorlai"))
        return;
    // The browser's Google sign-in ends at a quorlai://auth link; it completes only a pending sign-in.
    m_oauth.handleCallbackURL(url);
    // The account may have changed outside the app (the sign-in callback among others).
    launch(
        [](QPointer<AppState> state) -> QCoro::Task<> {
            if (state)
                co_await state->account().refreshUser();
        }(&m_state),
        [](const QString&) {});
    if (m_hooks.activate)
        m_hooks.activate();
    if (m_hooks.closeExtraWindows)
        m_hooks.closeExtraWindows();
}

} // namespace quorlai
