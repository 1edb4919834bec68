#include "ui/shell/QuorlAIApp.h"

#include "app/AppState.h"
#include "app/TerminationSignals.h"
#include "base/Launch.h"
#include "render/AppFonts.h"
#include "ui/kit/KitStyle.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

namespace quorlai {

QuorlAIApp::QuorlAIApp(AppState& state, UpdateService& updates, ThemeManager& theme, AppDelegateHooks hooks,
                       QObject* parent)
    : QObject(parent), m_updates(updates) {
    AppFonts::registerBundledFonts();
    m_window = std::make_unique<MainWindow>();
    m_window->setFont(interFont(AppFontWeights::regular, 13));
    m_root = new RootView(state, updates, theme);
    m_window->setCentralWidget(m_root);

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
    m_delegate = new AppDelegate(state, updates, std::move(hooks), this);
    connect(m_root, &RootView::lockScreenShownChanged, m_delegate, &AppDelegate::setLockScreenShown);

    addCommands();

    m_signals = new TerminationSignals(this);
    connect(m_signals, &TerminationSignals::terminationRequested, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
    // Closing the window, the quit command and the signals all end here, and the delegate runs once.
    connect(qApp, &QCoreApplication::aboutToQuit, m_delegate, &AppDelegate::applicationWillTerminate);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive)
            AppState::applicationDidResignActive();
    });
}

QuorlAIApp::~QuorlAIApp() = default;

// The application menu: About, the update command, and Quit; no command opens a second window.
void QuorlAIApp::addCommands() {
    QMenu* menu = m_window->menuBar()->addMenu(QStringLiteral("QuorlAI"));
    menu->setObjectName(QStringLiteral("applicationMenu"));

    QAction* about = menu->addAction(QStringLiteral("About QuorlAI"));
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &QuorlAIApp::showAboutPanel);

    QAction* update = menu->addAction(updateMenuItem(m_updates.state()));
    update->setObjectName(QStringLiteral("updateAction"));
    auto followState = [this, update] {
        const UpdateState& state = m_updates.state();
        update->setText(updateMenuItem(state));
        update->setEnabled(state.kind != UpdateState::Kind::downloading &&
                           state.kind != UpdateState::Kind::checking &&
                           state.kind != UpdateState::Kind::installing);
    };
    followState();
    connect(&m_updates, &UpdateService::stateChanged, update, followState);
    connect(update, &QAction::triggered, this, [this] {
        quorlai::launch([](QPointer<UpdateService> updates) -> QCoro::Task<> {
            if (updates)
                co_await updates->checkForUpdates(false);
            // The prompt for an available update comes with the updater's own screens.
        }(&m_updates));
    });
    menu->addSeparator();

    QAction* quit = menu->addAction(QStringLiteral("Quit QuorlAI"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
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
    auto* box = new QMessageBox(m_window.get());
    box->setObjectName(QStringLiteral("aboutPanel"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("About QuorlAI"));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("QuorlAI\nVersion %1 (%2)").arg(m_updates.currentVersion(), m_updates.currentBuild()));
    box->setInformativeText(AppFonts::licenseNotices());
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

void QuorlAIApp::launch() {
    m_window->show();
    m_delegate->applicationDidFinishLaunching();
}

void QuorlAIApp::openURLs(const QStringList& links) {
    QList<QUrl> urls;
    for (const QString& link : links)
        urls << QUrl(link);
    m_delegate->applicationOpenURLs(urls);
}

} // namespace quorlai
