/*
 * Plays the signed-out flow as a user would: it fills fields and clicks buttons found by object
 * name, then checks what the screens show, which requests reached the service and which events
 * were recorded. Most tests go through one AuthView, which the fixture builds on first use, so a
 * test can queue answers or change flags before a screen exists. A press can replace the current
 * screen, so tests ask for screen() again after moving on. Answers arrive through the event loop,
 * so tests wait for them with waitUntil before checking results. The sheet tests and the
 * plain-text test build their widgets directly, without the router.
 */
#include "AuthTestSupport.h"
#include "app/AccountSession.h"
#include "support/Wait.h"
#include "ui/auth/AuthSupport.h"
#include "ui/auth/AuthView.h"
#include "ui/auth/ForgotPasswordView.h"
#include "ui/auth/GoogleSignIn.h"
#include "ui/auth/LoginView.h"
#include "ui/auth/OTPVerificationView.h"
#include "ui/auth/ResetPasswordView.h"
#include "ui/auth/SignUpView.h"
#include "ui/auth/VerifyEmailSheet.h"
#include "ui/auth/VerifyResetOTPView.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/OTPDigitFields.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>

namespace quorlai::test {
namespace {

class AuthFlowTest : public AuthScreensTest {
protected:
    // Creates the router on the first call, which also comes through screen() and kind(). It has
    // to be shown, because press() refuses a button that is not visible, and a child of a hidden
    // window is not.
    AuthView& router() {
        if (!m_router) {
            m_router = std::make_unique<AuthView>(*state, *oauth);
            m_router->resize(900, 700);
            m_router->show();
        }
        return *m_router;
    }
    // The pointer is good only until the next change of screen, so fetch it again after
    // navigating.
    QWidget* screen() { return router().currentView(); }
    AuthScreen::Kind kind() { return router().currentScreen().kind; }

    void SetUp() override {
        // The base fixture runs first because it makes oauth, which the router needs together with
        // the state made next.
        AuthScreensTest::SetUp();
        makeState();
    }
    void TearDown() override {
        // The router was built from *state and *oauth, so it goes before the base teardown
        // destroys oauth.
        m_router.reset();
        AuthScreensTest::TearDown();
    }

private:
    std::unique_ptr<AuthView> m_router;
};

// Signing in sends what was typed (no strength rule); the service's refusal is shown in its own words.
TEST_F(AuthFlowTest, LoginSendsAnyTypedPasswordAndSignsIn) {
    EXPECT_EQ(kind(), AuthScreen::Kind::login);
    auto* login = qobject_cast<LoginView*>(screen());
    ASSERT_TRUE(login);
    // With both fields empty there is nothing to send, so the button starts disabled.
    EXPECT_FALSE(find<QAbstractButton>(login, "loginButton")->isEnabled());
    type(login, "email", kStoreEmail);
    type(login, "password", "weak");
    press(login, "loginButton");
    ASSERT_TRUE(waitUntil([&] { return !login->isLoading(); }, kAuthWait)) << "the refused sign-in finishes";
    EXPECT_EQ(login->errorMessage(), "Invalid email or password");
    // One request shows that the refusal came from the service and not from a check in the form.
    EXPECT_EQ(hooks.requests("POST", "/api/auth/login").size(), 1u);

    // Only the password is typed again, so this sign-in also relies on the form keeping the
    // address after a refusal.
    type(login, "password", kStorePassword);
    press(login, "loginButton");
    // Waits for both conditions, because the account can count as logged in while the view is
    // still finishing, and the checks below read the view.
    ASSERT_TRUE(waitUntil([&] { return state->account().isLoggedIn() && !login->isLoading(); }, kAuthWait))
        << "the right password signs in";
    EXPECT_FALSE(login->errorMessage());
    EXPECT_TRUE(events.contains("sign_in_completed"));

    // A sign-out starts again at an empty login screen.
    run(state->account().signOut(false));
    EXPECT_EQ(kind(), AuthScreen::Kind::login);
    // The kind is login before and after, so only a different pointer shows that the screen was
    // rebuilt. The old pointer is compared here and not dereferenced.
    EXPECT_NE(screen(), login);
    EXPECT_TRUE(find<QLineEdit>(screen(), "email")->text().isEmpty());
}

TEST_F(AuthFlowTest, AnAcceptedLoginWhoseUserCannotLoadSaysSo) {
    // Queued before the press: the login request itself is accepted, and the request for the user
    // that follows it gets this 401.
    hooks.respondNext("GET", "/api/auth/me", 401, R"({"message":"Not authenticated"})");
    auto* login = qobject_cast<LoginView*>(screen());
    type(login, "email", kStoreEmail);
    type(login, "password", kStorePassword);
    press(login, "loginButton");
    ASSERT_TRUE(waitUntil([&] { return !login->isLoading(); }, kAuthWait)) << "the sign-in finishes";
    EXPECT_EQ(login->errorMessage(), LoginView::userNotLoadedMessage);
    EXPECT_FALSE(state->account().isLoggedIn());
    // The form must be usable again after the failure, so that the user can retry without
    // retyping.
    EXPECT_TRUE(find<QAbstractButton>(login, "loginButton")->isEnabled());
    EXPECT_FALSE(events.contains("sign_in_completed"));
}

// Sign-up, the e-mail code, and leaving the code screen while its redirect is pending.
TEST_F(AuthFlowTest, SignUpThenCodeAndBack) {
    press(screen(), "signUpLink");
    ASSERT_EQ(kind(), AuthScreen::Kind::signUp);
    auto* signUp = qobject_cast<SignUpView*>(screen());
    EXPECT_FALSE(find<QAbstractButton>(signUp, "signUpButton")->isEnabled());
    type(signUp, "name", "Ada <b>Lovelace</b>");
    type(signUp, "email", "ada@example.com");
    type(signUp, "password", "abc");
    // The passwords differ in the last letter and are weak as well, so the mismatch message here
    // shows that the comparison comes before the strength rule.
    type(signUp, "confirmPassword", "abd");
    press(signUp, "signUpButton");
    EXPECT_EQ(signUp->errorMessage(), CredentialRules::mismatchMessage);
    type(signUp, "confirmPassword", "abc");
    press(signUp, "signUpButton");
    EXPECT_EQ(signUp->errorMessage(), CredentialRules::weakPasswordMessage);
    // Both refusals above were made in the form; nothing was sent.
    EXPECT_TRUE(hooks.requests("POST", "/api/auth/signup").empty());

    type(signUp, "password", "Str0ng!pass");
    type(signUp, "confirmPassword", "Str0ng!pass");
    press(signUp, "signUpButton");
    ASSERT_TRUE(waitUntil([&] { return kind() == AuthScreen::Kind::otp; }, kAuthWait))
        << "signing up shows the code screen";
    EXPECT_EQ(router().currentScreen().email, "ada@example.com");
    EXPECT_EQ(events.count("sign_up_submitted"), 1);
    // Signing up alone does not sign in; the address has to be verified first.
    EXPECT_FALSE(state->account().isLoggedIn());

    auto* otp = qobject_cast<OTPVerificationView*>(screen());
    ASSERT_TRUE(otp);
    EXPECT_FALSE(find<QAbstractButton>(otp, "verifyButton")->isEnabled());
    otp->digitFields()->setDigits(digitsOf("000000"));
    press(otp, "verifyButton");
    ASSERT_TRUE(waitUntil([&] { return otp->errorMessage().has_value(); }, kAuthWait))
        << "a wrong code shows an error";
    EXPECT_EQ(otp->errorMessage(), "Invalid or expired code");
    // This screen keeps a wrong code in its boxes, whereas the reset screen and the sheet empty
    // theirs.
    EXPECT_EQ(otp->digitFields()->digits(), digitsOf("000000"));

    press(otp, "resendButton");
    ASSERT_TRUE(waitUntil([&] { return otp->successMessage().has_value(); }, kAuthWait))
        << "a resend says so";
    EXPECT_EQ(otp->successMessage(), "Code resent to ada@example.com");

    // Read after the resend, so this is the latest code sent to the address.
    otp->digitFields()->setDigits(digitsOf(lastCode("ada@example.com", "verification")));
    press(otp, "verifyButton");
    // Compares the text, because the resend has already set a success message and has_value()
    // could be true at once.
    ASSERT_TRUE(waitUntil([&] { return otp->successMessage() == "Email verified! Redirecting to login..."; },
                          kAuthWait))
        << "the right code verifies the address";
    EXPECT_EQ(events.count("email_verified"), 1);
    // Leaving before the redirect: the screen and its pending redirect are gone together.
    QPointer<OTPVerificationView> left(otp);
    press(otp, "backButton");
    EXPECT_EQ(kind(), AuthScreen::Kind::signUp);
    // Going back gives a new sign-up form, not the one filled in earlier.
    EXPECT_TRUE(find<QLineEdit>(screen(), "name")->text().isEmpty());
    // The old screen is not necessarily deleted during the click, so the event loop has to run
    // until it is.
    ASSERT_TRUE(waitUntil([&] { return left.isNull(); }, kAuthWait))
        << "the code screen is deleted with its redirect";
    // Checked again once the screen is gone: a redirect that outlived it would have moved the
    // router to login.
    EXPECT_EQ(kind(), AuthScreen::Kind::signUp);
}

// Keyboard only: Tab from a password goes on to the next field, not to the show-password toggle, and a
// code screen takes the code typed right after it shows.
TEST_F(AuthFlowTest, TheKeyboardReachesTheFieldsAndTheFirstCodeBox) {
    // Qt gives keyboard focus only to widgets in the active window, so hasFocus() and
    // focusWidget() mean nothing until this window is active.
    router().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&router()));
    press(screen(), "signUpLink");
    auto* password = find<QLineEdit>(screen(), "password");
    password->setFocus();
    ASSERT_TRUE(waitUntil([&] { return password->hasFocus(); })) << "the password field takes the focus";
    QTest::keyClick(password, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find<QLineEdit>(screen(), "confirmPassword"));

    press(screen(), "loginLink");
    press(screen(), "forgotPasswordButton");
    type(screen(), "email", kStoreEmail);
    press(screen(), "sendButton");
    ASSERT_TRUE(waitUntil([&] { return kind() == AuthScreen::Kind::verifyResetOTP; }, kAuthWait))
        << "the code screen follows";
    auto* reset = qobject_cast<VerifyResetOTPView*>(screen());
    ASSERT_TRUE(reset);
    // Each key goes where the focus is then, as typing does.
    for (const char digit : std::string("123456")) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && reset->isAncestorOf(focused)) << "the code screen holds the focus";
        QTest::keyClick(focused, digit);
    }
    // A digit typed before a box had the focus, or a box that kept the focus after its digit,
    // would show here as a gap or a wrong digit.
    EXPECT_EQ(reset->digitFields()->digits(), digitsOf("123456"));
}

// The address typed on the forgot-password screen and the code the service accepted reach the new
// password screen unchanged; the resend lock counts once per screen.
TEST_F(AuthFlowTest, PasswordResetCarriesTheAddressAndTheVerifiedCode) {
    press(screen(), "forgotPasswordButton");
    ASSERT_EQ(kind(), AuthScreen::Kind::forgotPassword);
    auto* forgot = qobject_cast<ForgotPasswordView*>(screen());
    // The leading space is not trimmed: the form refuses the address as typed and sends nothing,
    // which the request count further down relies on.
    type(forgot, "email", QStringLiteral(" ") + kStoreEmail);
    press(forgot, "sendButton");
    EXPECT_EQ(forgot->errorMessage(), CredentialRules::invalidEmailMessage);
    type(forgot, "email", kStoreEmail);
    press(forgot, "sendButton");
    // emailSent() turns true before the router moves on, which leaves time to change the field
    // below.
    ASSERT_TRUE(waitUntil([&] { return forgot->emailSent(); }, kAuthWait)) << "the reset mail is sent";
    type(forgot, "email", "someone.else@example.com"); // changed after sending: not what goes on
    ASSERT_TRUE(waitUntil([&] { return kind() == AuthScreen::Kind::verifyResetOTP; }, kAuthWait))
        << "the code screen follows";
    EXPECT_EQ(router().currentScreen().email, kStoreEmail);

    auto* reset = qobject_cast<VerifyResetOTPView*>(screen());
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->resendTitle(), "Resend Code");
    // Attached before the press, so that the start of the countdown is counted too.
    QSignalSpy counts(&reset->countdown(), &ResendCountdown::valueChanged);
    press(reset, "resendButton");
    ASSERT_TRUE(waitUntil([&] { return reset->successMessage().has_value(); }, kAuthWait))
        << "the resend says so";
    EXPECT_EQ(reset->successMessage(), QStringLiteral("A new code has been sent to ") + kStoreEmail);
    EXPECT_EQ(reset->resendTitle(), "Resend in 30s");
    EXPECT_FALSE(find<QAbstractButton>(reset, "resendButton")->isEnabled());
    // Calls the method directly, since press() would fail on the disabled button.
    reset->resendResetCode(); // locked: no second request
    // Two requests: the first mail from the forgot-password screen and the one resend.
    EXPECT_EQ(hooks.requests("POST", "/api/auth/forgot-password").size(), 2u);
    // The single change is the start at 30; a second start would have added another.
    EXPECT_EQ(counts.size(), 1);

    reset->digitFields()->setDigits(digitsOf("000000"));
    press(reset, "verifyButton");
    ASSERT_TRUE(waitUntil([&] { return reset->errorMessage().has_value(); }, kAuthWait))
        << "a wrong code shows an error";
    EXPECT_EQ(reset->errorMessage(), "Invalid or expired code");
    // A wrong code empties all six boxes, ready for the next try.
    EXPECT_EQ(reset->digitFields()->digits(), QStringList(6, QString()));

    const std::string code = lastCode(kStoreEmail, "reset");
    reset->digitFields()->setDigits(digitsOf(code));
    press(reset, "verifyButton");
    ASSERT_TRUE(waitUntil([&] { return reset->isVerified(); }, kAuthWait)) << "the right code verifies";
    // Once the code is accepted there is nothing left to resend, so the countdown stops.
    EXPECT_FALSE(reset->countdown().isRunning());
    reset->digitFields()->setDigits(digitsOf("999999")); // the boxes are hidden; what they hold is not sent
    ASSERT_TRUE(waitUntil([&] { return kind() == AuthScreen::Kind::resetPassword; }, kAuthWait))
        << "the new password screen follows";
    EXPECT_EQ(router().currentScreen().email, kStoreEmail);
    // This is the code that was verified, not the 999999 put in the boxes afterwards.
    EXPECT_EQ(router().currentScreen().otpCode.toStdString(), code);

    auto* fresh = qobject_cast<ResetPasswordView*>(screen());
    ASSERT_TRUE(fresh);
    // The checklist stays hidden while the password field is empty and appears with the first
    // text.
    EXPECT_FALSE(find<QWidget>(fresh, "checklist")->isVisible());
    type(fresh, "newPassword", "abcdefgh");
    EXPECT_TRUE(find<QWidget>(fresh, "checklist")->isVisible());
    // Eight lowercase letters meet two of the five rules, so exactly two flags are set.
    EXPECT_EQ(fresh->validation(), (CredentialRules::PasswordValidation{true, false, true, false, false}));
    type(fresh, "newPassword", "N3w!password");
    // One extra character at the end is enough to count as a mismatch and to block submitting.
    type(fresh, "confirmPassword", "N3w!passwordx");
    EXPECT_EQ(find<QLabel>(fresh, "matchText")->text(), "Passwords do not match");
    EXPECT_FALSE(fresh->canSubmit());
    type(fresh, "confirmPassword", "N3w!password");
    EXPECT_EQ(find<QLabel>(fresh, "matchText")->text(), "Passwords match");
    press(fresh, "submitButton");
    // Success shows on this screen first and the move to sign-in follows, so there are two waits.
    // Do not use fresh after the second one.
    ASSERT_TRUE(waitUntil([&] { return fresh->isSuccess(); }, kAuthWait)) << "the new password is saved";
    ASSERT_TRUE(waitUntil([&] { return kind() == AuthScreen::Kind::login; }, kAuthWait)) << "back at sign-in";

    // Signing in with the new password proves that the service stored it, beyond what the screen
    // reported.
    type(screen(), "email", kStoreEmail);
    type(screen(), "password", "N3w!password");
    press(screen(), "loginButton");
    ASSERT_TRUE(waitUntil([&] { return state->account().isLoggedIn(); }, kAuthWait))
        << "the new password signs in";
}

TEST_F(AuthFlowTest, GoogleSignInThroughTheConsentPage) {
    auto* login = qobject_cast<LoginView*>(screen());
    // browserApproves is true by default, so this press runs the whole round trip: the URL opener
    // records the page, approveInBrowser() submits it and hands the callback to oauth.
    press(login, "googleButton");
    ASSERT_TRUE(waitUntil([&] { return state->account().isLoggedIn(); }, kAuthWait))
        << "the consent page signs in";
    // An assertion rather than an expectation, because opened[0] is read next.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), "http");
    EXPECT_EQ(consentPageStatus, 200);
    // The address is the one approveInBrowser() puts in its approval, so the user came from the
    // consent page.
    EXPECT_EQ(state->account().currentUser()->email, "gina@example.com");
    EXPECT_TRUE(events.contains("sign_in_completed"));
    // The account can be logged in slightly before the view's own wait ends, so this lets it
    // finish before teardown.
    ASSERT_TRUE(waitUntil([&] { return !login->google().isRunning(); }, kAuthWait)) << "the Google wait ends";
}

TEST_F(AuthFlowTest, GoogleWaitCanBeCancelledAndTimesOut) {
    // Set before the button is pressed: the page still counts as opened, but no callback comes, so
    // the wait can end only by Cancel or by its timeout.
    browserApproves = false;
    auto* login = qobject_cast<LoginView*>(screen());
    type(login, "email", "x"); // a message from the form is cleared by the Google button
    type(login, "password", "y");
    login->validate();
    // Either outcome will do here, a message at once or a request under way; the wait below covers
    // the second.
    ASSERT_TRUE(login->errorMessage() || login->isLoading());
    ASSERT_TRUE(waitUntil([&] { return !login->isLoading(); }, kAuthWait)) << "the form's sign-in finishes";

    press(login, "googleButton");
    // Checked right after the press, so the old message is cleared when the wait starts and not
    // when it ends.
    EXPECT_FALSE(login->errorMessage());
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>(login, "googleWaiting")->isVisible(); }, kAuthWait))
        << "the Google wait shows";
    EXPECT_FALSE(find<QAbstractButton>(login, "googleButton")->isEnabled());
    press(login, "googleCancelButton");
    ASSERT_TRUE(waitUntil([&] { return !login->google().isRunning(); }, kAuthWait))
        << "Cancel ends the Google wait";
    // Cancelling is the user's own choice and leaves no message, while the timeout below does.
    EXPECT_FALSE(login->errorMessage());
    EXPECT_TRUE(find<QAbstractButton>(login, "googleButton")->isEnabled());

    // Set before the press, so that this wait gives up after 50 ms.
    login->google().setTimeoutMs(50);
    press(login, "googleButton");
    ASSERT_TRUE(waitUntil([&] { return !login->google().isRunning(); }, kAuthWait))
        << "the Google wait times out";
    EXPECT_EQ(login->errorMessage(), GoogleSignIn::timedOutMessage);
    EXPECT_FALSE(state->account().isLoggedIn());
}

// The sheet for a signed-in user's address: a wrong code clears the boxes, a resend relocks the link,
// the right code refreshes the user and closes the sheet.
TEST_F(AuthFlowTest, VerifyEmailSheet) {
    // Signs up directly at the service, so that the address exists there and has a verification
    // code for lastCode() to fetch.
    run(auth->signup("Vera", "vera@example.com", "Str0ng!pass"));
    QWidget window;
    window.resize(900, 600);
    window.show();
    // Declared after window, so it is destroyed first. In the other order the window would delete
    // its child, which lives on the stack.
    VerifyEmailSheet sheet(*state, "vera@example.com", &window);
    // At 5 ms a step, a count of 30 runs out in about 150 ms. Set before open(), so the first
    // countdown is short as well.
    sheet.countdown().setStepMs(5);
    sheet.open();
    ASSERT_TRUE(waitUntil([&] { return sheet.resendTitle() == "Resend"; }, kAuthWait))
        << "the resend countdown runs out";
    EXPECT_EQ(sheet.digitFields()->focusedIndex(), 0);
    EXPECT_FALSE(find<QAbstractButton>(&sheet, "verifyButton")->isEnabled());

    sheet.digitFields()->setDigits(digitsOf("000000"));
    press(&sheet, "verifyButton");
    ASSERT_TRUE(waitUntil([&] { return sheet.errorMessage().has_value(); }, kAuthWait))
        << "a wrong code shows an error";
    EXPECT_EQ(sheet.errorMessage(), "Invalid or expired code");
    EXPECT_EQ(sheet.digitFields()->digits(), QStringList(6, QString()));

    // Attached after the first countdown has run out, so the first signal it records belongs to
    // the resend.
    QSignalSpy counts(&sheet.countdown(), &ResendCountdown::valueChanged);
    press(&sheet, "resendButton");
    ASSERT_TRUE(waitUntil([&] { return sheet.successMessage().has_value(); }, kAuthWait))
        << "a resend says so";
    EXPECT_EQ(sheet.successMessage(), "Code resent to vera@example.com.");
    // Reads the value carried by the first signal. The number of signals is not checked, because
    // at 5 ms a step more of them may have arrived by now.
    EXPECT_EQ(counts.first().first().toInt(), 30);

    sheet.digitFields()->setDigits(digitsOf(lastCode("vera@example.com", "verification")));
    press(&sheet, "verifyButton");
    ASSERT_TRUE(waitUntil([&] { return sheet.successMessage() == "Email verified."; }, kAuthWait))
        << "the right code verifies the address";
    // The sheet shows its success message for a moment before it closes, so closing needs a wait
    // of its own.
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }, kAuthWait))
        << "the sheet closes after verifying";
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

// Without an address the sheet says so and can still be closed, by its button or Escape.
TEST_F(AuthFlowTest, VerifyEmailSheetWithoutAnAddressCanBeClosed) {
    QWidget window;
    window.show();
    // Each way of closing gets a fresh sheet: the first pass presses the button, the second uses
    // Escape.
    for (const bool escape : {false, true}) {
        VerifyEmailSheet sheet(*state, QString(), &window);
        sheet.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        auto* message = sheet.findChild<FormErrorMessage*>();
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->isVisible());
        if (escape)
            QTest::keyClick(&sheet, Qt::Key_Escape);
        else
            press(&sheet, "doneButton");
        // Both ways close the sheet at once, so there is no wait.
        EXPECT_FALSE(sheet.isVisible());
    }
}

// Names, addresses and messages are shown as typed or sent, never read as markup.
TEST_F(AuthFlowTest, OutsideTextIsPlainText) {
    // A QLabel left at its default format guesses whether its text is markup and would show this
    // address with a bold x. Each label therefore has to be set to plain text explicitly.
    const QString marked = QStringLiteral("<b>x</b>@example.com");
    std::vector<std::unique_ptr<QWidget>> views;
    views.emplace_back(std::make_unique<LoginView>(*state, *oauth));
    views.emplace_back(std::make_unique<SignUpView>(*state, *oauth));
    views.emplace_back(std::make_unique<ForgotPasswordView>(*state));
    views.emplace_back(std::make_unique<OTPVerificationView>(*state, marked));
    views.emplace_back(std::make_unique<VerifyResetOTPView>(*state, marked));
    views.emplace_back(std::make_unique<ResetPasswordView>(*state, marked, "123456"));
    views.emplace_back(std::make_unique<VerifyEmailSheet>(*state, marked));
    // Set before the labels are gathered, so a label added in answer to the notice is checked too.
    state->account().setAuthNotice(QStringLiteral("<i>notice</i>"));
    for (const auto& view : views) {
        SCOPED_TRACE(view->objectName().toStdString());
        // Checks the format and not the text, so labels that are still empty or hidden are covered
        // before anything is put in them.
        for (const QLabel* label : view->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

} // namespace
} // namespace quorlai::test
