/*
 * Turns three signals, one from the app state and two from its account session, into warning
 * alerts over a window. Each handler passes its texts to one helper, which opens the alert at once
 * or, while the lock screen is up, keeps it until the root view reports that the screen has gone.
 * The connections have the root view as their context, so they end with it.
 */
#include "ui/shell/StorageNotices.h"

#include "app/AccountSession.h"
#include "app/AppState.h"
#include "platform/AppDataFolder.h"
#include "ui/kit/Alert.h"
#include "ui/shell/RootView.h"

#include <QDir>
#include <QPointer>
#include <QPushButton>

namespace quorlai {
namespace {

void presentWhenUnlocked(RootView& root, QWidget* window, const QString& name, const QString& title,
                         const QString& detail) {
    // A notice may wait a long time behind the lock screen; the guarded pointer turns null if the
    // window is destroyed meanwhile, and the notice is then dropped.
    QPointer<QWidget> parent = window;
    auto present = [parent, name, title, detail] {
        if (!parent)
            return;
        QMessageBox* box = makeAlert(parent, QMessageBox::Warning, title, detail);
        box->setObjectName(name);
        QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        ok->setObjectName(name + QStringLiteral("Ok"));
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
        // open() returns at once, so the code that emitted the signal isn't held up until the user
        // answers.
        box->open();
    };
    if (!root.isLockScreenShown()) {
        present();
        return;
    }
    // Each waiting notice has its own context object, so several can wait side by side. As a child
    // of the root view it goes with it, and the notice too.
    auto* once = new QObject(&root);
    QObject::connect(&root, &RootView::lockScreenShownChanged, once, [once, present](bool shown) {
        if (shown)
            return;
        // Ends the wait after one showing, so a later lock and unlock doesn't repeat the alert.
        // Deletion is deferred because this object is the context of the connection now running.
        once->deleteLater();
        present();
    });
}

} // namespace

void showStorageNotices(AppState& state, RootView& root, QWidget* window) {
    QObject::connect(&state, &AppState::dataNotSaved, &root, [&root, window](const QString& reason) {
        presentWhenUnlocked(
            root, window, QStringLiteral("dataNotSavedAlert"), QStringLiteral("QuorlAI can't save its data"),
            QStringLiteral(
                "%1 Recent changes to coding sessions and chats aren't saved; what was saved before "
                "is kept.\n\nData folder: %2")
                .arg(reason, QDir::toNativeSeparators(appDataDirectory())));
    });
    QObject::connect(&state.account(), &AccountSession::sessionNotKept, &root,
                     [&root, window](const QString& title, const QString& reason) {
                         presentWhenUnlocked(root, window, QStringLiteral("sessionNotKeptAlert"), title,
                                             reason);
                     });
    QObject::connect(&state.account(), &AccountSession::serviceUnreachable, &root, [&root, window] {
        presentWhenUnlocked(root, window, QStringLiteral("serviceUnreachableAlert"),
                            QStringLiteral("Can't reach QuorlAI"),
                            QStringLiteral("Check your internet connection. Your account, models and chats "
                                           "load as soon as the service answers again."));
    });
}

} // namespace quorlai
