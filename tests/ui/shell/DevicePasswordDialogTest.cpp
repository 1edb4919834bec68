/*
 * Tests the device password prompt from the side of a waiting coroutine. ask() suspends in
 * askPassword() while the test finds the dialog under its window, types into it or cancels it, and
 * then polls a shared Answer until it is done. The last test draws the dialog by itself in both
 * themes.
 */
#include "ui/shell/DevicePasswordDialog.h"

#include "start/ThemeManager.h"
#include "support/Screenshot.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/StyledButton.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace quorlai;

namespace {

constexpr int waitMs = 10'000;

// A cancel also sets done but leaves password empty, so the two fields together tell unlocked,
// cancelled and still waiting apart.
struct Answer {
    bool done = false;
    std::optional<QByteArray> password;
};

// Callers drop the returned task and the coroutine runs on, so it holds its own share of the
// answer. The prompt is only referenced and must outlive the wait.
QCoro::Task<> ask(DialogPasswordPrompt& prompt, std::shared_ptr<Answer> answer) {
    auto password = co_await prompt.askPassword(QStringLiteral("Unlock QuorlAI to see your conversations"));
    if (password)
        answer->password = QByteArray(password->data(), static_cast<qsizetype>(password->size()));
    answer->done = true;
}

DevicePasswordDialog* openDialog(QWidget& window) {
    DevicePasswordDialog* dialog = nullptr;
    // Each poll assigns the pointer again; if no dialog turns up in time it may be null, which
    // callers assert against.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = window.findChild<DevicePasswordDialog*>()) && dialog->isVisible(); }, waitMs));
    return dialog;
}

} // namespace

TEST(DevicePasswordDialogTest, GivesTheTypedPasswordOnlyWhenUnlocking) {
    ThemeManager manager([] { return false; });
    manager.setTheme(AppTheme::quorlaiLight);
    QWidget window;
    window.resize(600, 400);
    window.show();
    DialogPasswordPrompt prompt([&] { return &window; });

    // Return with the field empty does nothing; typed text and Return unlock.
    auto answer = std::make_shared<Answer>();
    ask(prompt, answer);
    auto* dialog = openDialog(window);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto* field = dialog->findChild<FormTextField*>("devicePasswordField");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    QTest::keyClick(field, Qt::Key_Return);
    // Gives a wrongly accepted empty password the chance to come through before done is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answer->done);
    QTest::keyClicks(field, QStringLiteral("pass word"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }, waitMs));
    EXPECT_EQ(answer->password, QStringLiteral("pass word").toUtf8());

    // Escape cancels, as does the Cancel button.
    for (const bool escape : {true, false}) {
        answer = std::make_shared<Answer>();
        ask(prompt, answer);
        QPointer<DevicePasswordDialog> next;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The dialog from the previous round may still be a child of the window, so only a
                // visible one counts.
                for (auto* d : window.findChildren<DevicePasswordDialog*>())
                    if (d->isVisible())
                        next = d;
                return !next.isNull();
            },
            waitMs));
        // Something is typed before the cancel, so an empty answer shows that the text was
        // discarded.
        QTest::keyClicks(next->findChild<FormTextField*>("devicePasswordField"), QStringLiteral("typed"));
        if (escape)
            QTest::keyClick(next, Qt::Key_Escape);
        else
            next->findChild<StyledButton*>("devicePasswordCancel")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }, waitMs));
        EXPECT_FALSE(answer->password);
    }
}

TEST(DevicePasswordDialogTest, AWindowClosedUnderThePromptEndsItAsACancel) {
    auto window = std::make_unique<QWidget>();
    window->show();
    DialogPasswordPrompt prompt([&] { return window.get(); });
    auto answer = std::make_shared<Answer>();
    ask(prompt, answer);
    ASSERT_TRUE(openDialog(*window));
    // Destroys the dialog along with its parent window, with no button or key involved; the
    // waiting coroutine must still resume.
    window.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }, waitMs));
    EXPECT_FALSE(answer->password);
}

TEST(DevicePasswordDialogTest, ScreenshotsInLightAndDark) {
    for (const auto theme : {AppTheme::quorlaiLight, AppTheme::quorlaiDark}) {
        ThemeManager manager([] { return false; });
        manager.setTheme(theme);
        DevicePasswordDialog dialog(QStringLiteral("Unlock QuorlAI to see your conversations"));
        // The dialog lives on the stack, so Qt must not delete it when it closes.
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        auto* field = dialog.findChild<FormTextField*>("devicePasswordField");
        dialog.show();
        QCoreApplication::processEvents();
        field->insert(QStringLiteral("secret"));
        field->deselect();
        const QString path =
            test::saveScreenshot(dialog, "shell-device-password-" + apptheme::rawValue(theme));
        EXPECT_FALSE(QImage(path).isNull());
    }
}
