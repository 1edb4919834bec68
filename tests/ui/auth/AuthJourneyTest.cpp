/*
 * Drives one user's whole path through the real window: sign-up, code check, sign-in, lock, unlock
 * and sign-out. The fixture writes a one-line password file for PAM, and the test then builds the
 * app, attaches the lock and works the widgets by object name. Each step starts from the state the
 * previous one left, so the order is fixed and fatal asserts guard the transitions. Results that
 * may arrive later are polled for, up to kAuthWait.
 */
#include "AuthTestSupport.h"
#include "app/AccountSession.h"
#include "platform/PamDeviceOwnerAuthenticator.h"
#include "start/MainWindow.h"
#include "start/ThemeManager.h"
#include "support/Wait.h"
#include "ui/auth/AuthView.h"
#include "ui/auth/LockScreenView.h"
#include "ui/auth/OTPVerificationView.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/OTPDigitFields.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QFile>
#include <QTemporaryDir>

namespace quorlai::test {
namespace {

// The ü is two bytes in UTF-8 (C3 BC), so unlocking also proves that the typed text reaches PAM in
// the same encoding as the password file.
constexpr auto kDevicePassword = "correct horse ü";

// The real application window against the stand-in service, with the app lock on real PAM through
// pam_wrapper (ctest -L ui runs this under that environment as ui_auth_lock).
// Notes whether a button was busy at any moment it turned disabled: a check that fails fast can be over
// before the click that started it returns.
class BusyWatch : public QObject {
public:
    explicit BusyWatch(FormButton* button) : m_button(button) { button->installEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends EnabledChange for enabling as well as disabling, so the loading check picks out
        // the busy moment. Once set, seen stays true after the button recovers.
        if (watched == m_button && event->type() == QEvent::EnabledChange && m_button->isLoading())
            seen = true;
        // Returning false lets the button handle the event as usual; the watch only observes.
        return false;
    }

private:
    FormButton* m_button;
};

class AuthJourneyPamTest : public AuthScreensTest {
protected:
    void SetUp() override {
        // Runs before the skip check because GoogleTest calls TearDown even after a skipped SetUp,
        // and that calls the base TearDown.
        AuthScreensTest::SetUp();
        if (qEnvironmentVariable("PAM_WRAPPER") != u"1" ||
            qEnvironmentVariableIsEmpty("QUORLAI_PAM_TEST_SERVICE"))
            GTEST_SKIP() << "needs pam_wrapper (ctest -L ui runs it so)";
        ASSERT_TRUE(m_dir.isValid());
        QFile passdb(m_dir.filePath("passdb"));
        ASSERT_TRUE(passdb.open(QIODevice::WriteOnly));
        // One user:password:service line; for user ada and service demo it reads "ada:correct
        // horse ü:demo". The service must be the one given to the authenticator in the test, or
        // the entry won't match.
        passdb.write((PamDeviceOwnerAuthenticator::currentUserName() + u':' +
                      QString::fromUtf8(kDevicePassword) + u':' +
                      qEnvironmentVariable("QUORLAI_PAM_TEST_SERVICE") + u'\n')
                         .toUtf8());
        // Closing flushes the buffered line to disk before PAM opens the file by name.
        passdb.close();
        qputenv("PAM_MATRIX_PASSWD", passdb.fileName().toLocal8Bit());
    }
    void TearDown() override {
        // The variable belongs to the whole process, so it is cleared before m_dir deletes the
        // file it points to.
        qunsetenv("PAM_MATRIX_PASSWD");
        AuthScreensTest::TearDown();
    }

    QTemporaryDir m_dir;
};

TEST_F(AuthJourneyPamTest, SignUpVerifySignInLockUnlockSignOut) {
    AppState& store = makeState();
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    QuorlAIApp app(store, updates, theme, appServices());
    RootView& root = app.root();
    auto authenticator = std::make_shared<PamDeviceOwnerAuthenticator>(
        qEnvironmentVariable("QUORLAI_PAM_TEST_SERVICE"), appServices().passwordPrompts,
        QStringList{qEnvironmentVariable("PAM_WRAPPER_SERVICE_DIR")});
    AppLock lock(authenticator, false);
    root.setAppLock(&lock);
    app.launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
    AuthView& auth = *root.authView();
    ASSERT_EQ(root.screen(), RootView::Screen::signIn);
    ASSERT_EQ(auth.currentScreen().kind, AuthScreen::Kind::login);

    // Sign up, with the code the stand-in mailed.
    press(auth.currentView(), "signUpLink");
    type(auth.currentView(), "name", "Grace Hopper");
    type(auth.currentView(), "email", "grace@example.com");
    type(auth.currentView(), "password", "C0bol!rules");
    type(auth.currentView(), "confirmPassword", "C0bol!rules");
    press(auth.currentView(), "signUpButton");
    ASSERT_TRUE(waitUntil([&] { return auth.currentScreen().kind == AuthScreen::Kind::otp; }, kAuthWait))
        << "signing up asks for the emailed code";
    auto* otp = qobject_cast<OTPVerificationView*>(auth.currentView());
    ASSERT_TRUE(otp);
    otp->digitFields()->setDigits(digitsOf(lastCode("grace@example.com", "verification")));
    press(otp, "verifyButton");
    ASSERT_TRUE(waitUntil([&] { return auth.currentScreen().kind == AuthScreen::Kind::login; }, kAuthWait))
        << "a verified code returns to sign-in";
    // Verifying the code alone must not open a session; the user still has to sign in.
    EXPECT_FALSE(store.account().isLoggedIn());

    // Sign in and reach the dashboard.
    type(auth.currentView(), "email", "grace@example.com");
    type(auth.currentView(), "password", "C0bol!rules");
    press(auth.currentView(), "loginButton");
    // Waiting for the user to finish loading matters because currentUser() is dereferenced right
    // after.
    ASSERT_TRUE(waitUntil(
        [&] { return root.screen() == RootView::Screen::dashboard && !store.account().isLoadingUser(); },
        kAuthWait))
        << "signing in reaches the loaded dashboard";
    EXPECT_EQ(store.account().currentUser()->email, "grace@example.com");

    // Lock: a wrong password keeps it, the owner's password lifts it.
    lock.setLocked(true);
    ASSERT_TRUE(root.isLockScreenShown());
    LockScreenView* lockScreen = root.lockScreen();
    EXPECT_EQ(find<QLabel>(lockScreen, "lockSubtitle")->text(),
              "Unlock with your computer login password to continue.");
    type(lockScreen, "lockPassword", "not it");
    // Installed before the click, since the busy state may come and go inside press().
    BusyWatch busy(find<FormButton>(lockScreen, "unlockButton"));
    press(lockScreen, "unlockButton");
    EXPECT_TRUE(busy.seen) << "the check shows as busy";
    ASSERT_TRUE(waitUntil([&] { return lockScreen->error().has_value(); }, kAuthWait))
        << "a wrong password shows an error";
    EXPECT_EQ(lockScreen->error(), "That password is not correct. Try again.");
    EXPECT_TRUE(lock.isLocked());
    type(lockScreen, "lockPassword", QString::fromUtf8(kDevicePassword));
    press(lockScreen, "unlockButton");
    // Both the lock's state and the view must change, as either could lag behind the other.
    ASSERT_TRUE(waitUntil([&] { return !lock.isLocked() && !root.isLockScreenShown(); }, kAuthWait))
        << "the owner's password unlocks";
    EXPECT_EQ(root.screen(), RootView::Screen::dashboard);

    // Locked again, the next showing is fresh; "Sign out instead" leaves signed out and unlocked.
    lock.setLocked(true);
    ASSERT_TRUE(root.isLockScreenShown());
    // The same view pointer is reused, so an error left from the earlier wrong password would show
    // up here.
    EXPECT_FALSE(lockScreen->error());
    press(lockScreen, "signOutInsteadButton");
    ASSERT_TRUE(waitUntil([&] { return !store.account().isLoggedIn(); }, kAuthWait))
        << "Sign out instead signs out";
    // Checked without waiting: the lock must already be lifted by the time the account reads as
    // signed out.
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(root.isLockScreenShown());
    EXPECT_EQ(root.screen(), RootView::Screen::signIn);
    EXPECT_EQ(auth.currentScreen().kind, AuthScreen::Kind::login);
    app.delegate().applicationWillTerminate();
}

} // namespace
} // namespace quorlai::test
