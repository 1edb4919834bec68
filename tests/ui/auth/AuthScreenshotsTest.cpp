/*
 * Renders the signed-out screens, the e-mail sheet and the lock screen to image files, once in
 * light and once in dark, and checks a few layout rules on the way. Each view is built alone in
 * its own block, brought into a telling state by typing or by a real request, and passed to
 * shoot(), which saves it and looks for clipped text. Countdowns are slowed until they stand
 * still, so that pictures do not differ from run to run. No router is involved, so a view stays up
 * after a step that would otherwise lead to the next screen.
 */
#include "AuthTestSupport.h"

#include "start/AppFonts.h"
#include "start/ThemeManager.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/auth/AuthSupport.h"
#include "ui/auth/ForgotPasswordView.h"
#include "ui/auth/LockScreenView.h"
#include "ui/auth/LoginView.h"
#include "ui/auth/OTPVerificationView.h"
#include "ui/auth/ResetPasswordView.h"
#include "ui/auth/SignUpView.h"
#include "ui/auth/VerifyEmailSheet.h"
#include "ui/auth/VerifyResetOTPView.h"
#include "ui/kit/OTPDigitFields.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QSignalSpy>

namespace quorlai::test {
namespace {

// Adds picture taking and layout checks to the shared fixture. The checks measure the widget as it
// is laid out at that moment, so they belong after shoot(), which shows it.
class AuthScreenshotsTest : public AuthScreensTest {
protected:
    // At the main window's smallest size (and the size given), then filling a large screen.
    void shoot(QWidget& widget, const QString& name, const QString& mode, QSize size = {800, 600}) {
        // QSize() is invalid and means the widget keeps its own size and gets no large picture, as
        // the sheets do.
        if (size.isValid())
            widget.resize(size);
        widget.show();
        // A window that is not yet exposed may have painted nothing. The assertion leaves only
        // this helper, not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        // Lets pending layout and paint events run, so the picture shows the new size; the same
        // goes for each resize below.
        QCoreApplication::processEvents();
        saveScreenshot(widget, "auth-" + name + "-" + mode);
        expectWholeLines(widget);
        if (!size.isValid())
            return;
        widget.resize(1920, 1080);
        QCoreApplication::processEvents();
        saveScreenshot(widget, "auth-" + name + "-large-" + mode);
        expectWholeLines(widget);
        // Goes back to the small size, because callers use inView() afterwards and nearly
        // everything would fit at 1920 by 1080.
        widget.resize(size);
        QCoreApplication::processEvents();
    }

    // Wrapped text gets the height of all its lines, not that of fewer, wider ones.
    static void expectWholeLines(QWidget& widget) {
        for (QLabel* label : widget.findChildren<QLabel*>()) {
            // Hidden labels may not have been laid out yet, so their height says nothing.
            if (label->wordWrap() && label->isVisible() && !label->text().isEmpty()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << "clipped: " << label->text().toStdString();
            }
        }
    }

    // Whether all of `child` shows without scrolling its page.
    static bool inView(QWidget& page, const char* name) {
        auto* child = page.findChild<QWidget*>(name);
        auto* scroll = page.findChild<QAbstractScrollArea*>();
        // A missing child or a page without a scroll area counts as not in view, so a renamed
        // widget fails the check instead of passing it.
        if (!child || !scroll || !child->isVisible())
            return false;
        // isVisible() stays true for a widget scrolled out of sight, so the rectangles are
        // compared in viewport coordinates. In a viewport 600 high, a button at y 580 with height
        // 40 would end at 620 and is not in view.
        const QRect shown(child->mapTo(scroll->viewport(), QPoint(0, 0)), child->size());
        return scroll->viewport()->rect().contains(shown);
    }
};

// Every signed-out screen, the sheet and the lock screen in light and dark, for a person to look at.
TEST_F(AuthScreenshotsTest, EveryScreen) {
    // Done before the first view exists, so that text is measured and drawn with the bundled
    // fonts.
    AppFonts::registerBundledFonts();
    makeState();
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        SCOPED_TRACE(mode.toStdString());
        // The function stands in for the desktop's dark setting. With the system theme chosen
        // below, the loop decides the colours and not the machine running the test.
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);

        {
            LoginView view(*state, *oauth);
            shoot(view, "login", mode);
            EXPECT_TRUE(inView(view, "signUpLink")) << "Sign Up shows without scrolling";
            type(&view, "email", "ada@example.com");
            type(&view, "password", "secret");
            // The service has to refuse this sign-in, so the picture must wait until loading ends
            // and the message is there.
            view.validate();
            ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }, 10000))
                << "the refused sign-in finishes";
            shoot(view, "login-error", mode);
        }
        {
            SignUpView view(*state, *oauth);
            type(&view, "name", "Ada Lovelace");
            type(&view, "email", "ada@example");
            type(&view, "password", "abc");
            // The password is weak and its confirmation is empty, which the form refuses by
            // itself, so nothing is awaited before the picture.
            view.validate();
            shoot(view, "signup-error", mode, {900, 820});
        }
        {
            OTPVerificationView view(*state, "ada@example.com");
            // Half a code, so that filled and empty boxes appear side by side.
            view.digitFields()->setDigits({"4", "8", "1", "", "", ""});
            shoot(view, "email-code", mode);
        }
        {
            ForgotPasswordView view(*state);
            type(&view, "email", kStoreEmail);
            shoot(view, "forgot-password", mode);
            EXPECT_TRUE(inView(view, "sendButton"));
            auto* send = view.findChild<QAbstractButton*>("sendButton");
            ASSERT_TRUE(send);
            send->click();
            // The confirmation already exists but is hidden, so the wait is for it to become
            // visible.
            auto* sent = view.findChild<QWidget*>("sentConfirmation");
            ASSERT_TRUE(waitUntil([&] { return sent->isVisible(); }, 10000)) << "the code is sent";
            shoot(view, "forgot-password-sent", mode);
            EXPECT_TRUE(inView(view, "sentConfirmation"));
        }
        {
            VerifyResetOTPView view(*state, "ada@example.com");
            // One step an hour keeps the count at 24 through both pictures.
            view.countdown().setStepMs(3600000);
            view.countdown().start(24);
            view.digitFields()->setDigits({"1", "2", "3", "4", "5", "6"});
            shoot(view, "reset-code", mode, {900, 760});
        }
        {
            ResetPasswordView view(*state, "ada@example.com", "123456");
            type(&view, "newPassword", "Passw0rd");
            // One letter short of the password, so the mismatch text is in the picture.
            type(&view, "confirmPassword", "Passw0r");
            shoot(view, "new-password", mode, {900, 760});
        }
        {
            QWidget window;
            window.resize(900, 600);
            window.show();
            // Declared after window, as is the second sheet, so both are destroyed before the
            // parent that would otherwise delete them.
            VerifyEmailSheet sheet(*state, "ada@example.com", &window);
            sheet.countdown().setStepMs(3600000);
            shoot(sheet, "verify-email-sheet", mode, QSize());
            VerifyEmailSheet empty(*state, QString(), &window);
            shoot(empty, "verify-email-sheet-no-address", mode, QSize());
        }
        {
            // Its default result is a failure with a message, so the outcome does not depend on
            // the password typed below.
            auto authenticator = std::make_shared<FixedAuthenticator>();
            AppLock lock(authenticator, false);
            lock.setLocked(true);
            LockScreenView view(*state, theme, lock, appServices().passwordPrompts);
            shoot(view, "lock", mode);
            type(&view, "lockPassword", "wrong");
            // Attached before unlock(), so the signal cannot be missed however soon the answer
            // comes.
            QSignalSpy finished(&view, &LockScreenView::promptFinished);
            view.unlock();
            ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 10000))
                << "the wrong password is answered";
            shoot(view, "lock-error", mode);
        }
    }
}

} // namespace
} // namespace quorlai::test
