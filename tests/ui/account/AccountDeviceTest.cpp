#include "AccountFixture.h"
#include "api/AccessTokenService.h"
#include "ui/account/DeviceApprovalView.h"

#include <QSignalSpy>

namespace quorlai::test {
namespace {

// Holds one view at a time, built on the account services of the base fixture.
class AccountDeviceTest : public AccountTest {
protected:
    // Calling it again replaces the view, so pointers to widgets of the earlier one must not be
    // used afterwards. The exposure check is an EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    DeviceApprovalView& showView() {
        view = std::make_unique<DeviceApprovalView>(services());
        view->resize(560, 420);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }

    // Presses "Approve" and waits for the answer.
    void approve() {
        // The spy is made before the click so that an answer arriving at once is still counted,
        // and anew for each call so that earlier approvals are not. A timeout leaves only this
        // helper; the calling test carries on.
        QSignalSpy settled(view.get(), &DeviceApprovalView::approvalSettled);
        find<QAbstractButton>(view.get(), "approveButton")->click();
        ASSERT_TRUE(!settled.isEmpty() || settled.wait(kWait)); // it may settle before the wait starts
    }

    QString connectedLine() const { return labelText(view.get(), "connectedLine"); }

    // Destroyed before the members of the base fixture, which the event callback handed to the
    // view writes to.
    std::unique_ptr<DeviceApprovalView> view;
};

TEST(AccountDeviceCode, IsNormalisedAsTyped) {
    const std::vector<std::pair<QString, QString>> cases{
        {"abcd", "ABCD"},
        {"abcde", "ABCD-E"},
        {"ab cd ef gh ij", "ABCD-EFGH"},
        {"ab-cd-ef-gh", "ABCD-EFGH"},
        {"ABCD-EFGH9", "ABCD-EFGH"},
        {QString::fromUtf8("straße"), "STRA-SSE"},
        {QString::fromUtf8("caf\u00e9"), "CAF"},
        {"", ""},
    };
    for (const auto& [typed, shown] : cases) {
        SCOPED_TRACE(typed.toStdString());
        // Other characters are dropped, the rest is put in capitals and cut to eight, and a hyphen
        // follows the fourth once there is a fifth: "ab cd ef gh ij" becomes ABCDEFGHIJ, then
        // "ABCD-EFGH". The capital form of "ß" is "SS", so six letters give the seven of
        // "STRA-SSE".
        EXPECT_EQ(DeviceApprovalView::formatCode(typed), shown);
        // Formatting a finished code again must leave it as it is.
        EXPECT_EQ(DeviceApprovalView::formatCode(shown), shown);
    }
}

TEST_F(AccountDeviceTest, ApprovesACodeAndTheServiceCreatesAToken) {
    addDeviceCode("ABCD-EFGH", "VaverUror CLI");
    showView();
    auto* field = find<QLineEdit>(view.get(), "deviceCode");
    field->setText("abcd");
    find<QAbstractButton>(view.get(), "approveButton")->click();
    EXPECT_EQ(view->errorMessage(), DeviceApprovalView::formatMessage);
    // Gives a request that was started by mistake the chance to go out before the check that none
    // was sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(hooks.requests("POST", "/api/auth/device/approve").empty());

    field->setText("abcd efgh");
    EXPECT_EQ(field->text(), "ABCD-EFGH");
    approve();
    EXPECT_EQ(lastBody("POST", "/api/auth/device/approve"), (nlohmann::json{{"userCode", "ABCD-EFGH"}}));
    ASSERT_EQ(view->approvedClient(), "VaverUror CLI");
    EXPECT_EQ(connectedLine(),
              "VaverUror CLI is now signed in to your QuorlAI account. You can close this tab and "
              "return to it.");
    // Asks the service itself, so the token is known to exist there and not just to be claimed by
    // the view.
    const auto listed = run(AccessTokenService(*client).list());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().name, "VaverUror CLI");

    // The code is taken once: the service refuses it again, in its own words.
    navigation.setDeviceCode("abcd-efgh");
    // The open view has already taken the code out of the navigation object and left its success
    // state, without the event loop running in between.
    EXPECT_FALSE(navigation.deviceCode());
    EXPECT_FALSE(view->approvedClient());
    EXPECT_EQ(field->text(), "ABCD-EFGH");
    approve();
    EXPECT_EQ(view->errorMessage(), "That code is not valid or has expired.");
    EXPECT_EQ(field->text(), "ABCD-EFGH");
}

TEST_F(AccountDeviceTest, FailuresAndRepliesWithoutAName) {
    // Exactly one of client and error is set in each case: the name shown on success or the
    // message shown on failure.
    struct Case {
        int status;
        std::string body;
        std::optional<QString> client;
        std::optional<QString> error;
    };
    // A 200 reply counts as approval only with a "data" object; a missing, null or empty name in
    // it becomes "your device". The message of the 400 reply is shown as sent, while the 401 reply
    // gets the screen's own sentence.
    const std::vector<Case> cases{
        {200, R"({"data":{}})", "your device", std::nullopt},
        {200, R"({"data":{"clientName":null}})", "your device", std::nullopt},
        {200, R"({"data":{"clientName":""}})", "your device", std::nullopt},
        {200, R"({"ok":true})", std::nullopt, "The device could not be approved. Please try again."},
        {200, "", std::nullopt, "The device could not be approved. Please try again."},
        {401, R"({"message":"Not authenticated"})", std::nullopt,
         "Sign in to your QuorlAI account to approve this device."},
        {400, R"({"message":"This code has expired."})", std::nullopt, "This code has expired."},
        {429, "", std::nullopt, "The device could not be approved. Please try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body);
        // A new view for each reply, so no message or client name is left from the case before.
        showView();
        find<QLineEdit>(view.get(), "deviceCode")->setText("WXYZ-2345");
        hooks.respondNext("POST", "/api/auth/device/approve", c.status, c.body);
        approve();
        EXPECT_EQ(view->approvedClient(), c.client);
        EXPECT_EQ(view->errorMessage(), c.error);
        if (c.client) {
            EXPECT_TRUE(connectedLine().startsWith(*c.client + " is now signed in"));
        }
    }
}

// A link that brings a new code while the earlier one is being approved: the earlier answer is not
// reported as the new code's.
TEST_F(AccountDeviceTest, AnApprovalOvertakenByANewLinkReportsNothing) {
    addDeviceCode("ABCD-EFGH", "Old laptop");
    // Set before the view exists: a link may arrive first, and the view has to pick the code up
    // when it opens.
    navigation.setDeviceCode("abcd-efgh");
    showView();
    EXPECT_FALSE(navigation.deviceCode());
    EXPECT_EQ(view->code(), "ABCD-EFGH");
    EXPECT_TRUE(hooks.requests("POST", "/api/auth/device/approve").empty())
        << "a link never approves by itself";

    hold("POST", "/api/auth/device/approve");
    QSignalSpy settled(view.get(), &DeviceApprovalView::approvalSettled);
    find<QAbstractButton>(view.get(), "approveButton")->click();
    // Waits until the service holds the answer, so the approval is certainly under way when the
    // next link arrives.
    ASSERT_TRUE(heldReply());
    EXPECT_TRUE(view->isSubmitting());
    EXPECT_EQ(find<QAbstractButton>(view.get(), "approveButton")->text(), "Approving…");

    navigation.setDeviceCode("wxyz-2345");
    EXPECT_EQ(view->code(), "WXYZ-2345");
    EXPECT_FALSE(view->isSubmitting());
    release();
    // The overtaken approval still emits the signal. Waiting for it ensures that the late answer
    // has been handled; checked earlier, the expectations below would hold without proving
    // anything.
    ASSERT_TRUE(!settled.isEmpty() || settled.wait(kWait)); // it may settle before the wait starts
    EXPECT_FALSE(view->approvedClient());
    EXPECT_FALSE(view->errorMessage());
    EXPECT_EQ(view->code(), "WXYZ-2345");

    // The success state gives way to the form when a link brings another code.
    addDeviceCode("WXYZ-2345", "New laptop");
    approve();
    EXPECT_EQ(view->approvedClient(), "New laptop");
    navigation.setDeviceCode("qrst-6789");
    EXPECT_FALSE(view->approvedClient());
    EXPECT_EQ(view->code(), "QRST-6789");
}

} // namespace
} // namespace quorlai::test
