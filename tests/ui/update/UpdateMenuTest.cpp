/*
 * Drives the update command of a full application window against a local test server and checks
 * what the user sees. Each stage sets what the server will answer, triggers the same menu action,
 * and waits on the event loop until an alert, a prompt or a new service state appears. The stages
 * share one service and one window, so their order matters: up to date first, then an optional
 * version, then a required one. Dialogs have to be closed before the next stage, because widgets
 * are looked up in the window's tree.
 */
#include "app/StoreFixture.h"
#include "start/MainWindow.h"
#include "start/ThemeManager.h"
#include "ui/parts/ActionRegistry.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "ui/update/UpdateDialogs.h"
#include "update/UpdateService.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// The menu command and the root against the stand-in service, with the real application objects.
class UpdateMenuTest : public StoreTest {
protected:
    // The alert the command shows next; it is closed and its texts returned.
    QString nextAlert(QWidget& window) {
        // Assigned inside the wait's lambda, so the box that ends the wait is the one used below.
        QMessageBox* box = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (box = window.findChild<QMessageBox*>("updateAlert")) != nullptr; },
                                    10000));
        // A failed EXPECT does not leave the function, so this return prevents a null dereference;
        // the caller's text comparison then fails as well.
        if (!box)
            return {};
        const QString text = box->text() + ": " + box->informativeText();
        box->accept();
        // A box still in the tree would be found again by the next call, which would then report
        // the old alert.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<QMessageBox*>("updateAlert") == nullptr; }, 5000));
        return text;
    }
};

TEST_F(UpdateMenuTest, TheMenuCommandChecksAndTheRootFollowsARequiredUpdate) {
    AppState state(services());
    UpdateServiceOptions options;
    options.versionOverride = QStringLiteral("1.0.0");
    options.baseURL = server.baseUrl();
    options.canWriteInstallFolder = [](const QString&) { return true; };
    options.publicKeys = QList<QByteArray>{QByteArray(32, 'k')};
    UpdateService updates(std::move(options));
    ThemeManager theme([] { return false; });
    QuorlAIApp app(state, updates, theme, appServices());
    // Lock requests are counted here instead of acting on the test process.
    int locks = 0;
    updates.setLockApplication([&locks] { ++locks; });
    app.window().show();
    QAction* command = app.command(CommandId::checkForUpdates);
    ASSERT_TRUE(command);

    command->trigger();
    EXPECT_EQ(nextAlert(app.window()), "You're up to date!: QuorlAI 1.0.0 is already the latest version.");

    // A newer version from an unexpected place: the alert, then a prompt that cannot install.
    hooks.call("POST", "/__test/update/offer",
               {{"latestVersion", "2.0.0"},
                {"downloadURL", "https://downloads.example.com/QuorlAI.tar.gz"},
                {"releaseNotes", "<b>Bold</b> claims"},
                {"isRequired", false}});
    command->trigger();
    EXPECT_TRUE(nextAlert(app.window()).startsWith("Update Unavailable: The update server offered a download"));
    UpdatePromptDialog* prompt = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (prompt = app.window().findChild<UpdatePromptDialog*>()) != nullptr; },
                                10000));
    // A missing button is the proof: the prompt leaves it out instead of disabling it.
    EXPECT_FALSE(prompt->findChild<QPushButton*>("updatePromptInstall"));
    EXPECT_EQ(prompt->findChild<QLabel*>("updatePromptNotes")->text(), "<b>Bold</b> claims");
    prompt->findChild<QPushButton*>("updatePromptOK")->click();

    // Required now: the root shows the required-update screen, other windows close, no alerts.
    QDialog settings(&app.window());
    // The dialog is declared after the app, so it is destroyed first and leaves its parent before
    // the window deletes its children.
    settings.show();
    hooks.call("POST", "/__test/update/offer",
               {{"latestVersion", "2.0.0"},
                {"downloadURL", "https://updates.quorlai.com/linux/QuorlAI-2.0.0.tar.gz"},
                {"isRequired", true}});
    command->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.requiredUpdate().has_value(); }, 10000));
    // There is no wait before these checks: the screen, the lock and the closed dialog have to be
    // in place by the time the required update can be read.
    EXPECT_EQ(app.root().screen(), RootView::Screen::requiredUpdate);
    EXPECT_EQ(locks, 1);
    EXPECT_FALSE(settings.isVisible());
    // The check has to be over before the absence of an alert means anything, since one could
    // still appear while it runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !updates.state().isBusy(); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.window().findChild<UpdatePromptDialog*>(); }, 5000));
    EXPECT_FALSE(app.window().findChild<QMessageBox*>("updateAlert"));
    // The test does not go through a real quit, so it runs the termination step itself before the
    // objects are destroyed.
    app.delegate().applicationWillTerminate();
}

} // namespace
} // namespace quorlai::test
