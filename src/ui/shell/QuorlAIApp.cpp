#include "ui/shell/QuorlAIApp.h"

#include "app/AppState.h"
#include "app/TerminationSignals.h"
#include "render/AppFonts.h"
#include "ui/kit/KitStyle.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QAction>
#include <QApplication>
#include <QUrl>

namespace quorlai {

QuorlAIApp::QuorlAIApp(AppState& state, UpdateService& updates, ThemeManager& theme, AppDelegateHooks hooks,
                       QObject* parent)
    : QObject(parent) {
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

    auto* quit = new QAction(QStringLiteral("Quit QuorlAI"), m_window.get());
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    m_window->addAction(quit);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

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
