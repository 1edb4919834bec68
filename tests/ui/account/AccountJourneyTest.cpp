/*
 * Drives the whole application object through one long session, in which later steps build on what
 * earlier ones left behind. Widgets are found by type among the visible ones or by object name,
 * and changes of screen are awaited with ASSERT because the next lines dereference what was found.
 * The token that the device approval creates is the one revoked later, and the deletion comes last
 * because it ends the session. Results are read from the screens, the request log and, for tokens,
 * a fresh call to the service.
 */
#include "AccountFixture.h"
#include "api/AccessTokenService.h"
#include "app/AccountSession.h"
#include "app/AppDelegate.h"
#include "app/DeepLinkRouter.h"
#include "app/SettingsNavigation.h"
#include "start/MainWindow.h"
#include "start/ThemeManager.h"
#include "support/Wait.h"
#include "ui/account/AccessTokensView.h"
#include "ui/account/AccountSettingsView.h"
#include "ui/account/DeleteAccountSheet.h"
#include "ui/account/DeviceApprovalView.h"
#include "ui/account/FeedbackView.h"
#include "ui/kit/FormControls.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/ProfilePopoverView.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SidebarView.h"
#include "update/UpdateService.h"

#include <QSignalSpy>

namespace quorlai::test {
namespace {

class AccountJourneyTest : public AccountTest {
protected:
    // Returns the first visible T below any top-level widget, or null, which lets it double as a
    // wait condition. findChildren leaves out the widget it is called on, so a T that is a window
    // of its own is found only through a parent. Pages that exist but are not in front are
    // skipped, since isVisible() is false for them.
    template <typename T> static T* shown() {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (T* found : top->findChildren<T*>())
                if (found->isVisible())
                    return found;
        return nullptr;
    }
};

// The real window: feedback from the account popover, a device link to the settings' device tab,
// a token created and revoked, and the account deleted.
TEST_F(AccountJourneyTest, FeedbackDeviceLinkTokensAndDeletion) {
    UpdateService updates(
        UpdateServiceOptions{.versionOverride = QStringLiteral("1.0.0"), .baseURL = server.baseUrl()});
    ThemeManager theme([] { return false; });
    // This local hides the fixture's hooks, so canned answers can't be set by that plain name in
    // this test. It is moved into the app below and must not be used after that.
    AppDelegateHooks hooks;
    hooks.routeDeepLink = [this](const QUrl& url) { return appServices().deepLinks.handle(url); };
    QuorlAIApp app(*state, updates, theme, appServices(), std::move(hooks));
    app.launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
    RootView& root = app.root();
    // Both halves matter: the screen can't be relied on alone, as dashboard() is dereferenced
    // right after.
    ASSERT_TRUE(
        waitUntil([&] { return root.screen() == RootView::Screen::dashboard && root.dashboard(); }, kWait))
        << "the signed-in window shows the dashboard";
    DashboardView& dashboard = *root.dashboard();

    // Feedback from the account popover.
    dashboard.sidebar().toggleProfilePopover();
    ASSERT_TRUE(waitUntil([&] { return dashboard.sidebar().profilePopover(); }, kWait))
        << "the account popover opens";
    dashboard.sidebar().profilePopover()->findChild<QAbstractButton*>("feedbackRow")->click();
    ASSERT_TRUE(waitUntil([&] { return shown<FeedbackView>(); }, kWait))
        << "the popover's feedback row opens the feedback sheet";
    FeedbackView* feedback = shown<FeedbackView>();
    // The app built this sheet with its own delay, so the short one has to be set before sending.
    feedback->setCloseDelayMs(50);
    feedback->setSelectedType(FeedbackType::compliment);
    find<QLineEdit>(feedback, "subjectField")->setText("Lovely app");
    find<FormTextEditor>(feedback, "messageEditor")->setText("Thank you.");
    feedback->submitFeedback();
    // The sheet may be deleted once it is lowered, so feedback is not touched after this wait.
    ASSERT_TRUE(waitUntil([&] { return !dashboard.isSheetRaised(DashboardSheet::feedback); }, kWait))
        << "the sent feedback closes its sheet";
    EXPECT_EQ(lastBody("POST", "/api/feedback")["type"], "compliment");
    EXPECT_TRUE(events.contains("feedback_submitted"));

    // A device link asks for the device tab with its code.
    addDeviceCode("ABCD-EFGH", "VaverUror CLI");
    // Stops here if either page is not registered, instead of timing out later on a tab that can't
    // appear.
    ASSERT_TRUE(dashboard.parts().settingsPage(SettingsPageId::approveDevice));
    ASSERT_TRUE(dashboard.parts().settingsPage(SettingsPageId::accessTokens));
    SettingsNavigation& navigation = appServices().settingsNavigation;
    app.openURLs({QStringLiteral("quorlai://device?code=abcd-efgh")});
    ASSERT_TRUE(waitUntil(
        [&] {
            // The settings window may take up the request between two polls, so an open device
            // view counts as well as a pending tab.
            return navigation.requestedTab() == QString::fromLatin1(SettingsPageId::approveDevice) ||
                   shown<DeviceApprovalView>();
        },
        kWait))
        << "the device link asks for the device tab";
    // A journey whose screen does not show fails: its later steps would otherwise never run.
    ASSERT_TRUE(waitUntil([&] { return shown<DeviceApprovalView>(); }, kWait))
        << "the settings window opens at the device tab";
    DeviceApprovalView* device = shown<DeviceApprovalView>();
    // The link carried abcd-efgh; the code is upper-cased on its way to the view.
    EXPECT_EQ(device->code(), "ABCD-EFGH");
    // The pending code is gone from the navigation once the view holds it.
    EXPECT_FALSE(navigation.deviceCode());
    QSignalSpy settled(device, &DeviceApprovalView::approvalSettled);
    find<QAbstractButton>(device, "approveButton")->click();
    ASSERT_TRUE(settled.wait(kWait));
    EXPECT_EQ(device->approvedClient(), "VaverUror CLI");

    // The approved device's token is listed; create one more and revoke the device's.
    navigation.setRequestedTab(QString::fromLatin1(SettingsPageId::accessTokens));
    ASSERT_TRUE(waitUntil([&] { return shown<AccessTokensView>(); }, kWait))
        << "the settings window shows the tokens tab";
    AccessTokensView* tokens = shown<AccessTokensView>();
    ASSERT_TRUE(waitUntil([&] { return !tokens->isLoading(); }, kWait)) << "the tokens are listed";
    // The approval is what created this single token. Its id is kept now, because the list soon
    // holds two.
    ASSERT_EQ(tokens->tokens().size(), 1u);
    const QString deviceTokenId = tokens->tokens().front().id;
    tokens->nameField()->setText("Journey");
    find<QAbstractButton>(tokens, "createTokenButton")->click();
    ASSERT_TRUE(waitUntil([&] { return tokens->created().has_value(); }, kWait))
        << "the new token is shown once";
    find<QAbstractButton>(tokens, "copyTokenButton")->click();
    // Both rows have a button of the same name, so the row is picked by its tokenId property and
    // not by its position.
    for (QWidget* row : tokens->findChildren<QWidget*>("tokenRow"))
        if (row->property("tokenId").toString() == deviceTokenId)
            row->findChild<QAbstractButton*>("revokeButton")->click();
    answer(openBox(tokens, "revokeConfirmation"), "confirmButton");
    // One token from the device plus one created minus one revoked leaves one. The size alone was
    // also 1 before the creation, so the fresh list below asks the service itself.
    ASSERT_TRUE(waitUntil([&] { return tokens->tokens().size() == 1u && !tokens->isRevoking(); }, kWait))
        << "the device's token is revoked";
    EXPECT_EQ(run(AccessTokenService(*client).list()).size(), 1u);

    // The account block of the General tab deletes the account and signs out.
    navigation.setRequestedTab(QStringLiteral("general"));
    ASSERT_TRUE(waitUntil([&] { return shown<AccountSettingsView>(); }, kWait))
        << "the settings window shows the account block";
    AccountSettingsView* account = shown<AccountSettingsView>();
    find<QAbstractButton>(account, "deleteAccountButton")->click();
    ASSERT_TRUE(
        waitUntil([&] { return account->deleteSheet() && account->deleteSheet()->isVisible(); }, kWait))
        << "the delete button opens its sheet";
    DeleteAccountSheet* sheet = account->deleteSheet();
    // The confirm button stays disabled until the typed address matches the account's.
    sheet->confirmationField()->setText(kStoreEmail);
    find<QAbstractButton>(sheet, "confirm-delete-account")->click();
    ASSERT_TRUE(waitUntil([&] { return root.screen() == RootView::Screen::signIn; }, kWait))
        << "deleting the account returns to sign-in";
    EXPECT_EQ(state->account().authNotice(), "Your account was deleted.");
    // Nothing in this test quits the application, so the termination step is called by hand while
    // the app and its services still exist.
    app.delegate().applicationWillTerminate();
}

} // namespace
} // namespace quorlai::test
