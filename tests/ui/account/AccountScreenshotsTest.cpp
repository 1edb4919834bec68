/*
 * Renders the account sheets and settings tabs in light and dark and saves a picture of each,
 * under names such as account-feedback-dark. Each screen is first brought into the state to be
 * shown, often an error or a refusal, and then handed to one helper that shows and saves it.
 * Nothing is asserted about the pictures themselves. Each block destroys its widgets before the
 * next screen is built, and the tokens created in the light round are not removed before the dark
 * one.
 */
#include "AccountFixture.h"
#include "start/AppFonts.h"
#include "start/ThemeManager.h"
#include "support/Screenshot.h"
#include "ui/account/AccessTokensView.h"
#include "ui/account/AccountSettingsView.h"
#include "ui/account/DeleteAccountSheet.h"
#include "ui/account/DeviceApprovalView.h"
#include "ui/account/FeedbackView.h"
#include "ui/account/RequestFeatureView.h"
#include "ui/kit/FormControls.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace quorlai::test {
namespace {

class AccountScreenshotsTest : public AccountTest {
protected:
    // Pending events run after the window is exposed, so that late layout and paint work is done
    // before the picture is taken. A failed ASSERT leaves only this helper; the caller goes on to
    // the next screen.
    void shoot(QWidget& widget, const QString& name, const QString& mode) {
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        QCoreApplication::processEvents();
        saveScreenshot(widget, "account-" + name + "-" + mode);
    }

    // A settings tab on the window's background at the detail pane's size.
    std::unique_ptr<QWidget> tabHost(QWidget* content) {
        auto host = std::make_unique<QWidget>();
        QPalette p = host->palette();
        // The colours are copied from the palette current at this call, so the host has to be
        // built after the theme is set.
        p.setColor(QPalette::Window, ThemeManager::currentPalette().backgroundPrimary);
        p.setColor(QPalette::WindowText, ThemeManager::currentPalette().textPrimary);
        host->setPalette(p);
        host->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(24, 24, 24, 24);
        // The host becomes the parent and deletes the content with itself, which is why callers
        // pass a bare new and keep no owner.
        content->setParent(host.get());
        layout->addWidget(content);
        host->resize(548, 600);
        return host;
    }

    // Leaves blocked unset, so the sheet offers the deletion; the refusal picture changes a copy.
    static DeletionPreview richPreview() {
        DeletionPreview preview;
        preview.email = kStoreEmail;
        preview.conversations = 42;
        preview.codingSessions = 1;
        preview.memories = 7;
        preview.accessTokens = 2;
        preview.githubAccounts = 1;
        preview.cloudRuns = 3;
        preview.remainingCredits = 12.5;
        preview.team = DeletionPreview::Team{QStringLiteral("Analytical Engines"), QStringLiteral("member")};
        return preview;
    }
};

TEST_F(AccountScreenshotsTest, EveryScreen) {
    AppFonts::registerBundledFonts();
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        SCOPED_TRACE(mode.toStdString());
        // The callback plays the part of the system's dark setting. With AppTheme::system the
        // theme follows it, so one flag decides the whole round.
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);
        {
            FeedbackView sheet(services());
            sheet.setSelectedType(FeedbackType::bug);
            find<QLineEdit>(&sheet, "subjectField")->setText("Sidebar <b>flickers</b>");
            find<FormTextEditor>(&sheet, "messageEditor")->setText("   ");
            shoot(sheet, "feedback", mode);
        }
        {
            RequestFeatureView sheet(services());
            shoot(sheet, "request-feature", mode);
            sheet.editor()->setPlainText(QString(1001, u'a'));
            shoot(sheet, "request-feature-invalid", mode);
        }
        {
            auto* view = new AccessTokensView(services());
            auto host = tabHost(view);
            host->resize(548, 760);
            ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }));
            // The tags let the picture show whether a token's name is drawn as plain text.
            view->nameField()->setText("<i>Work laptop</i> CLI");
            view->createToken();
            // Waits for each creation to end, so that the second call does not overlap the first.
            ASSERT_TRUE(waitFor([&] { return !view->isCreating(); }));
            view->copyNewToken();
            view->nameField()->setText("CI");
            view->createToken();
            ASSERT_TRUE(waitFor([&] { return !view->isCreating(); }));
            shoot(*host, "access-tokens", mode);
        }
        {
            // A fresh view has created nothing itself, so this picture shows the list without a
            // newly made token.
            auto host = tabHost(new AccessTokensView(services()));
            auto* view = host->findChild<AccessTokensView*>();
            ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }));
            shoot(*host, "access-tokens-list", mode);
        }
        {
            auto* view = new DeviceApprovalView(services());
            auto host = tabHost(view);
            // A code too short to match ABCD-EFGH. No wait follows submit(), so the picture holds
            // what the view shows at once.
            view->setCode("abc");
            view->submit();
            shoot(*host, "device-approval", mode);
            addDeviceCode("ABCD-EFGH", "VaverUror CLI");
            view->setCode("ABCD-EFGH");
            QSignalSpy settled(view, &DeviceApprovalView::approvalSettled);
            view->submit();
            ASSERT_TRUE(settled.wait(kWait));
            shoot(*host, "device-approval-connected", mode);
        }
        {
            auto host = tabHost(new AccountSettingsView(
                *state, [] {}, services()));
            // One character over the limit of 50, which brings up the name error.
            host->findChild<QLineEdit*>("firstName")->setText(QString(51, u'x'));
            shoot(*host, "account-settings", mode);
        }
        {
            DeleteAccountSheet sheet(
                richPreview(), [] {}, services());
            shoot(sheet, "delete-account", mode);
            DeletionPreview blocked = richPreview();
            // The dereference relies on richPreview() having set a team.
            blocked.team->role = QStringLiteral("owner");
            // Setting the optional is enough to turn the sheet into the refusal; its fields stay
            // at their defaults.
            blocked.blocked = DeletionPreview::Blocked{};
            DeleteAccountSheet refused(
                blocked, [] {}, services());
            shoot(refused, "delete-account-blocked", mode);
        }
    }
}

} // namespace
} // namespace quorlai::test
