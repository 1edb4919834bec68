#include "ui/shell/RootView.h"

#include "api/APIClient.h"
#include "api/AppConfig.h"
#include "api/AuthService.h"
#include "api/OAuthService.h"
#include "app/AccountSession.h"
#include "app/AppLock.h"
#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/DeepLinkRouter.h"
#include "base/Launch.h"
#include "render/Symbols.h"
#include "start/AppFonts.h"
#include "start/ThemeManager.h"
#include "ui/auth/AuthView.h"
#include "ui/auth/LockScreenView.h"
#include "ui/chat/SharedConversationView.h"
#include "ui/kit/KitStyle.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/DashboardView.h"
#include "ui/update/RequiredUpdateView.h"
#include "update/UpdateService.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quorlai {
RootView::RootView(AppState& state, UpdateService& updates, ThemeManager& theme, const AppServices& services,
                   QWidget* parent)
    : QWidget(parent), m_state(state), m_updates(updates), m_theme(theme), m_services(services),
      m_appLock(&services.appLock) {
    setObjectName(QStringLiteral("root"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    // The required-update and lock screens are built the first time they show: few starts need them,
    // and each costs milliseconds before the first frame. So is the sign-in screen while the saved session
    // is read (an empty page shows meanwhile).
    if (!m_state.account().isRestoringSession())
        authView();
    m_dashboard = buildDashboard();
    m_stack->addWidget(m_dashboard);
    connect(&m_state.account(), &AccountSession::isRestoringSessionChanged, this, &RootView::refresh);
    connect(&m_state.account(), &AccountSession::isLoggedInChanged, this, &RootView::refresh);
    connect(&m_state.account(), &AccountSession::currentUserChanged, this, [this] {
        if (m_dashboardView && !m_dashboardView->parts().isAssembled())
            m_assembleDashboard.request();
    });
    connect(&m_updates, &UpdateService::requiredUpdateChanged, this, &RootView::refresh);
    connect(&m_theme, &ThemeManager::paletteChanged, this, &RootView::applyPalette);
    m_theme.refreshPalette();
    applyPalette();
    refresh();
    // Anyone may read a shared conversation: its link opens over whichever screen shows, sign-in included.
    connect(&m_services.deepLinks, &DeepLinkRouter::pendingShareTokenChanged, this,
            &RootView::presentPendingShare);
    QTimer::singleShot(0, this, &RootView::presentPendingShare);
}

void RootView::presentPendingShare() {
    // Behind the lock or a required update it waits.
    if (m_lockScreenShown || m_screen == Screen::requiredUpdate || !m_state.services().chat)
        return;
    DeepLinkRouter& router = m_services.deepLinks;
    const std::optional<QString> token = router.pendingShareToken();
    if (!token)
        return;
    router.setPendingShareToken(std::nullopt);
    const APIClient* api = m_state.services().api;
    auto* viewer = new SharedConversationView(*token, *m_state.services().chat,
                                              api ? api->baseURL() : AppConfig::apiBaseURL(), this);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->open();
}

RequiredUpdateView* RootView::requiredUpdateView() {
    if (m_requiredUpdateView)
        return m_requiredUpdateView;
    m_requiredUpdateView =
        new RequiredUpdateView(m_updates, m_updates.requiredUpdate().value_or(RequiredUpdateRecord{}), this);
    m_requiredUpdateView->setObjectName(QStringLiteral("requiredUpdate"));
    connect(&m_theme, &ThemeManager::paletteChanged, m_requiredUpdateView, &RequiredUpdateView::applyPalette);
    connect(m_requiredUpdateView, &RequiredUpdateView::quitRequested, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
    m_stack->addWidget(m_requiredUpdateView);
    return m_requiredUpdateView;
}

AuthView* RootView::authView() {
    if (!m_signIn) {
        m_signIn = new AuthView(m_state, m_services.oauth, this);
        m_signIn->setObjectName(QStringLiteral("signIn"));
        m_stack->addWidget(m_signIn);
    }
    return m_signIn;
}

QWidget* RootView::buildDashboard() {
    // The dashboard itself lives only while a user is signed in (updateDashboard).
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("dashboardPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    return page;
}

LockScreenView* RootView::lockScreenView() {
    if (!m_lockScreen)
        m_lockScreen = new LockScreenView(m_state, m_theme, *m_appLock, m_services.passwordPrompts, this);
    return m_lockScreen;
}

void RootView::setAppLock(AppLock* lock) {
    m_appLock = lock;
    if (m_lockScreen)
        m_lockScreen->setLock(*lock);
    connect(lock, &AppLock::isLockedChanged, this, [this, lock] { setLocked(lock->isLocked()); });
    setLocked(lock->isLocked());
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_lockScreen)
        m_lockScreen->setGeometry(rect());
}

void RootView::setLocked(bool locked) {
    m_locked = locked;
    refresh();
}

bool RootView::holdsEmptyPage() const {
    return m_restoring && m_stack->currentWidget() == m_restoring;
}

QWidget* RootView::restoringPage() {
    if (!m_restoring) {
        m_restoring = new QWidget(m_stack);
        m_restoring->setObjectName(QStringLiteral("restoringSession"));
        m_stack->addWidget(m_restoring);
    }
    return m_restoring;
}

void RootView::refresh() {
    // The empty page stays for as long as the saved session is read, however slow the store is to answer
    // (it may be waiting for its own unlock prompt): only the read's answer says there is no session.
    const bool hold = m_state.account().isRestoringSession();
    // Every screen but the empty page draws with the bundled faces: each of them is registered before one
    // shows, so that no text is laid out in a face that stands in for one not registered yet.
    if (m_updates.requiredUpdate() || m_state.account().isLoggedIn() || !hold)
        AppFonts::registerBundledFonts();
    const bool shown = m_locked && !m_updates.requiredUpdate() && m_state.account().isLoggedIn();
    // Covered is not enough: a screen reader reads every widget that shows, under the lock screen or not,
    // and hears each one that shows even for a moment. So the screens go out of sight before the workspace
    // is built or switched to, and come back only once the right one is current.
    if (shown) {
        m_stack->setEnabled(false);
        m_stack->setVisible(false);
    }
    if (m_updates.requiredUpdate()) {
        m_screen = Screen::requiredUpdate;
        requiredUpdateView()->setUpdate(*m_updates.requiredUpdate());
        m_stack->setCurrentWidget(m_requiredUpdateView);
    } else if (m_state.account().isLoggedIn()) {
        // A saved session's workspace is built behind the empty page while its user and lists load.
        updateDashboard();
        if (hold) {
            m_stack->setCurrentWidget(restoringPage());
        } else {
            assembleDashboard();
            m_screen = Screen::dashboard;
            m_stack->setCurrentWidget(m_dashboard);
        }
    } else {
        m_screen = Screen::signIn;
        const bool held = m_restoring && m_stack->currentWidget() == m_restoring;
        m_stack->setCurrentWidget(hold ? restoringPage() : static_cast<QWidget*>(authView()));
        // Typing goes to the sign-in form once it replaces the empty page.
        if (held && !hold && window()->isActiveWindow())
            (m_signIn->focusWidget() ? m_signIn->focusWidget() : static_cast<QWidget*>(m_signIn))->setFocus();
        updateDashboard();
    }
    if (m_dashboardView)
        m_dashboardView->setLocked(shown);
    if (!shown) {
        m_stack->setEnabled(true);
        m_stack->setVisible(true);
    }
    if (shown || m_lockScreen)
        lockScreenView()->setVisible(shown);
    if (shown) {
        m_lockScreen->setGeometry(rect());
        m_lockScreen->raise();
        m_lockScreen->focusPassword();
        // Only as the lock comes down: the unlock prompt itself opens while the lock screen shows.
        if (!m_lockScreenShown)
            closeSecondaryWindows();
    }
    if (shown != m_lockScreenShown) {
        m_lockScreenShown = shown;
        Q_EMIT lockScreenShownChanged(shown);
        if (!shown)
            QTimer::singleShot(0, this, &RootView::presentPendingShare);
    }
}

void RootView::updateDashboard() {
    // Each sign-in starts a fresh dashboard with its own chat view model; sign-out discards it.
    if (m_state.account().isLoggedIn() && !m_dashboardView) {
        Symbols::drawAhead(DashboardView::firstSymbols(m_theme.palette()));
        m_dashboardView = new DashboardView(m_state, m_theme, m_services, m_dashboard);
        if (!m_state.account().isRestoringSession())
            assembleDashboard();
        else if (m_state.account().currentUser())
            m_assembleDashboard.request();
    } else if (!m_state.account().isLoggedIn() && m_dashboardView) {
        const bool assembled = m_dashboardView->parts().isAssembled();
        delete m_dashboardView;
        m_dashboardView = nullptr;
        if (assembled)
            Q_EMIT dashboardChanged();
    }
}

void RootView::assembleDashboard() {
    if (!m_dashboardView || m_dashboardView->parts().isAssembled())
        return;
    // Every area adds its parts first; the dashboard then assembles itself from all of them.
    addDashboardAreas(m_dashboardView->parts());
    m_dashboardView->assemble();
    // Locked from the start when the lock is on (before it first shows): links that waited for the
    // sign-in wait for the unlock.
    m_dashboardView->setLocked(m_locked);
    m_dashboard->layout()->addWidget(m_dashboardView);
    Q_EMIT dashboardChanged();
}

void RootView::applyPalette() {
    const ThemePalette& palette = m_theme.palette();
    QPalette p = this->palette();
    p.setColor(QPalette::Window, palette.backgroundPrimary);
    p.setColor(QPalette::WindowText, palette.textPrimary);
    p.setColor(QPalette::Text, palette.textPrimary);
    setPalette(p);
}

void RootView::closeSecondaryWindows() {
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    const QWidget* main = window();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == main || !widget->isVisible())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
        else
            widget->hide();
    }
}

} // namespace quorlai
