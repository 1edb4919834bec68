#include "ui/shell/QuorlAIApp.h"

#include "agent/session/CodingSessionStore.h"
#include "app/AccountSession.h"
#include "app/AnalyticsEvent.h"
#include "app/AnalyticsService.h"
#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/TerminationSignals.h"
#include "base/Launch.h"
#include "start/AppFonts.h"
#include "start/AppStyle.h"
#include "start/MainWindow.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/PopupActivation.h"
#include "ui/kit/ScrollAreaAccessible.h"
#include "ui/parts/ActionRegistry.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/FirstFrameReport.h"
#include "ui/shell/RootView.h"
#include "ui/shell/StorageNotices.h"
#include "ui/update/RequiredUpdateWindowGuard.h"
#include "ui/update/UpdateDialogs.h"
#include "update/UpdateService.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <utility>

namespace quorlai {

namespace {

// Qt holds back an application shortcut in a window that a modal sheet covers; quitting works from the
// sheet as from the window, so each sheet that shows carries the Quit command too.
class QuitFromSheets : public QObject {
public:
    explicit QuitFromSheets(QAction* quit) : QObject(quit), m_quit(quit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog && dialog->isWindow() && dialog->isModal() && !dialog->actions().contains(m_quit))
                dialog->addAction(m_quit);
        }
        return false;
    }

private:
    QAction* m_quit;
};

} // namespace

QuorlAIApp::QuorlAIApp(AppState& state, UpdateService& updates, ThemeManager& theme,
                       const AppServices& services, AppDelegateHooks hooks,
                       std::unique_ptr<MainWindow> window, QObject* parent)
    : QObject(parent), m_updates(updates), m_services(services),
      m_window(window ? std::move(window) : MainWindow::make()) {
    FocusRing::install();
    installScrollAreaAccessible();
    installPopupActivation();
    m_root = new RootView(state, updates, theme, services);
    // The window's empty first frame is replaced at once: hidden and deleted later, as the window does it,
    // and shown by its queued call, each step came after the screens had painted and painted them again.
    delete m_window->takeCentralWidget();
    m_window->setCentralWidget(m_root);
    m_root->show();
    showStorageNotices(state, *m_root, m_window.get());

    QWidget* main = m_window.get();
    if (!hooks.activate) {
        hooks.activate = [main] {
            main->show();
            main->raise();
            main->activateWindow();
        };
    }
    if (!hooks.closeExtraWindows) {
        hooks.closeExtraWindows = [main] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget != main && widget->isWindow() && widget->isVisible())
                    widget->close();
            }
        };
    }
    m_delegate = new AppDelegate(state, updates, services.oauth, std::move(hooks), this);
    connect(m_root, &RootView::lockScreenShownChanged, m_delegate, &AppDelegate::setLockScreenShown);

    connectUpdates();
    addCommands();

    m_signals = new TerminationSignals(this);
    // A signal (logout, shutdown) ends the app without asking: quit() lets a window refuse to close (a
    // token never copied), and the session would then have to kill us with nothing saved.
    connect(
        m_signals, &TerminationSignals::terminationRequested, qApp, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    // Closing the window, the quit command and the signals all end here, and the delegate runs once.
    connect(qApp, &QCoreApplication::aboutToQuit, m_delegate, &AppDelegate::applicationWillTerminate);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [&state](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive)
            state.account().applicationDidResignActive();
    });
}

QuorlAIApp::~QuorlAIApp() = default;

// What the updater reaches of the application: its windows, the agents and the product events.
void QuorlAIApp::connectUpdates() {
    QPointer<QWidget> main = m_window.get();
    m_updates.setAlertPresenter([main](const QString& title, const QString& message) {
        return presentUpdateAlert(main, title, message);
    });
    m_updates.setPromptPresenter(
        [main](const UpdatePrompt& prompt) { return presentUpdatePrompt(main, prompt); });
    // No agent keeps working behind the required-update screen.
    m_updates.setLockApplication([sessions = m_services.codingSessions] { sessions().stopAllSessions(); });
    m_updates.setEventSink([analytics = m_services.analytics](UpdateService::Event event, bool required) {
        if (event == UpdateService::Event::updateStarted)
            analytics().track(AnalyticsEvent(AnalyticsEvent::UpdateStarted{required}));
        else
            analytics().track(AnalyticsEvent(AnalyticsEvent::UpdateInstallHandoff{required}));
    });
    new RequiredUpdateWindowGuard(m_updates, m_window.get(), this);
}

// The application's commands, each declared once in its registry, and its menu made from them: About,
// the update command and the signed-in window's own (Settings...), then New Chat, then Quit. No command
// opens a second window.
void QuorlAIApp::addCommands() {
    const QString application = QString::fromLatin1(AppMenu::application);
    const QString first = QString::fromLatin1(AppMenu::firstGroup);
    m_commands = new ActionRegistry(*m_window);

    QAction* about = m_commands->registerAction({QString::fromLatin1(CommandId::about),
                                                 QStringLiteral("About QuorlAI"),
                                                 {},
                                                 application,
                                                 first,
                                                 [this] { showAboutPanel(); },
                                                 Qt::WindowShortcut,
                                                 QAction::AboutRole});
    // Nothing opens over the lock screen.
    connect(m_root, &RootView::lockScreenShownChanged, about,
            [about](bool shown) { about->setEnabled(!shown); });

    QAction* update = m_commands->registerAction({QString::fromLatin1(CommandId::checkForUpdates),
                                                  updateMenuItem(m_updates.state()),
                                                  {},
                                                  application,
                                                  first,
                                                  [this] { checkForUpdates(); }});
    auto followState = [this, update] {
        const UpdateState& state = m_updates.state();
        update->setText(updateMenuItem(state));
        update->setEnabled(!state.isBusy() && !m_root->isLockScreenShown());
    };
    followState();
    connect(&m_updates, &UpdateService::stateChanged, update, followState);
    connect(m_root, &RootView::lockScreenShownChanged, update, followState);

    // Ctrl+N follows the surface: a new chat, or a new session in the code surface.
    QAction* newItem = m_commands->registerAction({QString::fromLatin1(CommandId::newChat),
                                                   QStringLiteral("New Chat"), QKeySequence::New, application,
                                                   QString::fromLatin1(AppMenu::newGroup), [this] {
                                                       if (DashboardView* dashboard = shownDashboard())
                                                           dashboard->startNew();
                                                   }});
    // Nothing acts on the workspace behind the lock screen; a command left on there would do nothing.
    connect(m_root, &RootView::lockScreenShownChanged, newItem,
            [newItem](bool shown) { newItem->setEnabled(!shown); });

    QAction* quit = m_commands->registerAction(
        {QString::fromLatin1(CommandId::quit), QStringLiteral("Quit QuorlAI"), QKeySequence::Quit,
         application, QString::fromLatin1(AppMenu::quitGroup),
         [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); },
         Qt::ApplicationShortcut, QAction::QuitRole});
    qApp->installEventFilter(new QuitFromSheets(quit));

    auto* menu = m_window->menuBar()->findChild<QMenu*>(QStringLiteral("applicationMenu"));
    menu->addActions(m_commands->menuActions(application, first));
    QAction* firstSectionEnd = menu->addSeparator();
    // The signed-in window's own commands join the first section while it exists; they go with the
    // dashboard at sign-out.
    auto listDashboardCommands = [this, menu, firstSectionEnd, application, first] {
        if (DashboardView* dashboard = m_root->dashboard())
            menu->insertActions(firstSectionEnd,
                                dashboard->parts().actions().menuActions(application, first));
    };
    listDashboardCommands();
    connect(m_root, &RootView::dashboardChanged, menu, listDashboardCommands);
    menu->addActions(m_commands->menuActions(application, QString::fromLatin1(AppMenu::newGroup)));
    connect(menu, &QMenu::aboutToShow, newItem, [this, newItem] {
        DashboardView* dashboard = shownDashboard();
        newItem->setText(dashboard && dashboard->surface() == WorkspaceSurface::code
                             ? QStringLiteral("New Session")
                             : QStringLiteral("New Chat"));
    });
    menu->addSeparator();
    menu->addActions(m_commands->menuActions(application, QString::fromLatin1(AppMenu::quitGroup)));
}

// The dashboard comes and goes with the sign-in, so a command asks for it each time.
DashboardView* QuorlAIApp::shownDashboard() const {
    DashboardView* dashboard = m_root->dashboard();
    return dashboard && m_root->screen() == RootView::Screen::dashboard && !m_root->isLockScreenShown()
               ? dashboard
               : nullptr;
}

void QuorlAIApp::checkForUpdates() {
    if (m_updates.state().isBusy() || m_root->isLockScreenShown())
        return;
    quorlai::launch([](QPointer<UpdateService> updates) -> QCoro::Task<> {
        if (!updates)
            co_return;
        co_await updates->checkForUpdates(false);
        if (updates && updates->updateAvailable() && !updates->requiredUpdate())
            co_await updates->presentUpdateAvailableAlert();
    }(&m_updates));
}

QAction* QuorlAIApp::command(const QString& id) const {
    if (QAction* own = m_commands->action(id))
        return own;
    DashboardView* dashboard = m_root->dashboard();
    return dashboard ? dashboard->parts().actions().action(id) : nullptr;
}

QString QuorlAIApp::updateMenuItem(const UpdateState& state) {
    switch (state.kind) {
    case UpdateState::Kind::downloading:
        return QStringLiteral("Downloading... %1%").arg(int(state.progress * 100));
    case UpdateState::Kind::checking:
        return QStringLiteral("Checking for Updates...");
    case UpdateState::Kind::installing:
        return QStringLiteral("Installing Update...");
    default:
        return QStringLiteral("Check for Updates...");
    }
}

void QuorlAIApp::showAboutPanel() {
    if (m_root->isLockScreenShown())
        return;
    auto* box = new QMessageBox(m_window.get());
    box->setObjectName(QStringLiteral("aboutPanel"));
    box->setProperty(RequiredUpdateWindowGuard::allowedProperty, true);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("About QuorlAI"));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64));
    box->setTextFormat(Qt::PlainText);
    box->setText(
        QStringLiteral("QuorlAI\nVersion %1 (%2)").arg(m_updates.currentVersion(), m_updates.currentBuild()));
    box->setInformativeText(AppFonts::licenseNotices());
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

void QuorlAIApp::launch(int servicesFallbackMs) {
    m_window->show();
    m_delegate->engageAppLockAtLaunch();
    afterFirstScreen(
        m_delegate, [delegate = m_delegate] { delegate->startLaunchServices(); }, servicesFallbackMs);
}

void QuorlAIApp::afterFirstScreen(QObject* context, std::function<void()> work, int fallbackMs) {
    afterFirstFrame(*m_window, context, std::move(work), fallbackMs,
                    [root = m_root] { return !root->holdsEmptyPage(); });
}

void QuorlAIApp::openURLs(const QStringList& links) {
    QList<QUrl> urls;
    for (const QString& link : links)
        urls << QUrl(link);
    m_delegate->applicationOpenURLs(urls);
}

} // namespace quorlai
