/*
 * Drives the real app window and checks two alerts about data that cannot be stored: one after a
 * sign-in, one after a failed save. Both tests run a light and a dark pass, and a pass builds its
 * own store, theme, update service and app, so nothing but the fixture's members carries over. The
 * store receives the sign-in or the failure report, and the alert is then looked up by object name
 * under the app's window.
 */
#include "app/AccountSession.h"
#include "start/MainWindow.h"
#include "start/ThemeManager.h"
#include "support/ChildRun.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/auth/AuthTestSupport.h"
#include "ui/auth/AuthView.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QMessageBox>
#include <QPointer>

namespace quorlai::test {
namespace {

using StorageNoticeTest = AuthScreensTest;

// Signing in through the window on a desktop without a Secret Service: the window says once that the
// sign-in cannot be kept on this computer, and why.
TEST_F(StorageNoticeTest, SigningInWithoutAKeyringSaysTheSessionCannotBeKept) {
    // A session bus address that leads nowhere: no keyring answers.
    QUORLAI_CONTINUE_IN_CHILD(ChildRun::start(
        {}, {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus")}}));
    // The second pass expects the alert again in the same process, so the memory of having shown
    // it must not outlive the store and app of one pass.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        cookies.deleteAll();
        AppState& store = makeState();
        UpdateService updates(QStringLiteral("1.0.0"));
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);
        theme.refreshPalette();
        QuorlAIApp app(store, updates, theme, appServices());
        app.launch();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
        // The current view is looked up on each call because this runs again after a sign-out,
        // when the form may be a different widget.
        const auto signInFromTheWindow = [&] {
            QWidget* login = app.root().authView()->currentView();
            type(login, "email", kStoreEmail);
            type(login, "password", kStorePassword);
            press(login, "loginButton");
        };
        signInFromTheWindow();
        // A QPointer turns null when its object is destroyed. The wait after the OK click relies
        // on that: the box must be deleted, as hiding it would not end the wait.
        QPointer<QMessageBox> alert;
        ASSERT_TRUE(waitUntil([&] {
            alert = app.window().findChild<QMessageBox*>(QStringLiteral("sessionNotKeptAlert"));
            return alert && alert->isVisible();
        })) << "the alert shows after the sign-in";
        EXPECT_TRUE(store.account().isLoggedIn());
        EXPECT_EQ(alert->text(), "Your sign-in can't be kept on this computer");
        EXPECT_TRUE(alert->informativeText().startsWith("No keyring (Secret Service)"))
            << alert->informativeText().toStdString();
        saveScreenshot(*alert, QStringLiteral("session-not-kept-alert-") + (dark ? "dark" : "light"));
        press(alert, "sessionNotKeptAlertOk");
        ASSERT_TRUE(waitUntil([&] { return !alert; })) << "OK closes it";

        // A second sign-in in the same run is not told again.
        run(store.account().signOut(false));
        // The form can only be filled in once the sign-in screen is back.
        ASSERT_TRUE(waitUntil([&] { return app.root().screen() == RootView::Screen::signIn; }));
        signInFromTheWindow();
        ASSERT_TRUE(waitUntil([&] { return store.account().isLoggedIn(); }));
        // Absence cannot be waited for, so the cookie write and the pending events are finished
        // first to give a second alert its chance to appear.
        run(SessionCookies::flush());
        QCoreApplication::processEvents();
        EXPECT_FALSE(app.window().findChild<QMessageBox*>(QStringLiteral("sessionNotKeptAlert")));
        run(store.account().signOut(false));
    }
}

// A write of the app's data that failed (a full disk) is said once, over the signed-in window.
TEST_F(StorageNoticeTest, DataNotSavedIsSaidOnceOverTheWindow) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        signIn();
        AppState& store = makeState();
        store.account().setIsLoggedIn(true);
        UpdateService updates(QStringLiteral("1.0.0"));
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);
        theme.refreshPalette();
        QuorlAIApp app(store, updates, theme, appServices());
        app.launch();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
        store.reportDataNotSaved(QStringLiteral("The disk is full."));
        store.reportDataNotSaved(QStringLiteral("The disk is full."));
        // Returns a list where findChild would stop at the first match and hide a duplicate. The
        // two reports above must yield a size of 1.
        const auto alerts = [&] {
            return app.window().findChildren<QMessageBox*>(QStringLiteral("dataNotSavedAlert"));
        };
        ASSERT_TRUE(waitUntil([&] { return !alerts().isEmpty() && alerts().first()->isVisible(); }));
        EXPECT_EQ(alerts().size(), 1);
        QMessageBox* alert = alerts().first();
        EXPECT_EQ(alert->text(), "QuorlAI can't save its data");
        EXPECT_TRUE(alert->informativeText().startsWith("The disk is full. Recent changes"))
            << alert->informativeText().toStdString();
        saveScreenshot(*alert, QStringLiteral("data-not-saved-alert-") + (dark ? "dark" : "light"));
        run(store.account().signOut(false));
    }
}

} // namespace
} // namespace quorlai::test
