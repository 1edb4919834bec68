/*
 * Tests the account block of the settings and the sheet that deletes the account, including
 * refusals and a deletion that outlives its screen. The fixture owns one view and counts calls to
 * its close callback. Tests act through the widgets, then compare the view, the session in
 * state->account() and the request bodies. Canned answers are set just before the click they are
 * meant for, since each serves a single request. The last test builds the sheet straight from a
 * preview made by hand, without a server.
 */
#include "AccountFixture.h"
#include "api/AccountService.h"
#include "app/AccountSession.h"
#include "platform/UrlOpener.h"
#include "support/Wait.h"
#include "ui/account/AccountSettingsView.h"
#include "ui/account/DeleteAccountSheet.h"

#include <QSignalSpy>

namespace quorlai::test {
namespace {

class AccountSettingsTest : public AccountTest {
protected:
    // The view goes first, while the services it was given still exist. The URL handler is cleared
    // next, because a test may have installed one that refers to its own local variables.
    void TearDown() override {
        view.reset();
        UrlOpener::setHandlerForTesting({});
        AccountTest::TearDown();
    }

    // The callback captures the fixture and not the view, so it can still be counted after the
    // view is destroyed.
    AccountSettingsView& showView() {
        view = std::make_unique<AccountSettingsView>(
            *state, [this] { ++settingsClosed; }, services());
        view->resize(560, 480);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }

    QAbstractButton* saveButton() const { return find<QAbstractButton>(view.get(), "saveProfileButton"); }

    // The click first loads a preview and opens the sheet only when that arrives, hence the wait.
    // The result may be null if that fails, so callers assert on it before use.
    DeleteAccountSheet* openDeleteSheet() {
        find<QAbstractButton>(view.get(), "deleteAccountButton")->click();
        EXPECT_TRUE(waitFor([this] { return view->deleteSheet() && view->deleteSheet()->isVisible(); }));
        return view->deleteSheet();
    }

    std::unique_ptr<AccountSettingsView> view;
    int settingsClosed = 0;
};

TEST_F(AccountSettingsTest, NamesFollowTheStoreUntilEditedAndSaveAsTheServiceStoresThem) {
    // Puts the names on the server and then into the store, so that the view finds them when it is
    // built.
    run(AccountService(*client).updateProfile("Ada", "Lovelace"));
    run(state->account().refreshUser());
    showView();
    EXPECT_EQ(view->firstNameField()->text(), "Ada");
    EXPECT_EQ(labelText(view.get(), "accountEmail"), kStoreEmail);
    EXPECT_FALSE(saveButton()->isEnabled());

    // Spaces alone are no change; 51 characters are too many.
    view->firstNameField()->setText("Ada  \n");
    EXPECT_FALSE(saveButton()->isEnabled());
    view->firstNameField()->setText(QString(51, u'a'));
    view->lastNameField()->setText(QString(51, u'b'));
    // Both names are too long here, and the first name's message is the one shown.
    EXPECT_EQ(labelText(view.get(), "nameError"), "First name can be at most 50 characters.");
    EXPECT_FALSE(saveButton()->isEnabled());

    // An edit in progress is not overwritten by new names in the store.
    view->firstNameField()->setText("Augusta");
    view->lastNameField()->setText("Lovelace");
    run(AccountService(*client).updateProfile("Ada", "King"));
    run(state->account().refreshUser());
    // The store now says Ada King. The last name field matches what was loaded at first, yet it
    // keeps Lovelace, so an edit in one field holds back updates to both.
    EXPECT_EQ(view->firstNameField()->text(), "Augusta");
    EXPECT_EQ(view->lastNameField()->text(), "Lovelace");

    view->firstNameField()->setText("  Augusta ");
    saveButton()->click();
    ASSERT_TRUE(waitFor([this] { return !view->isSaving(); }));
    // The name was typed as "  Augusta " and goes out trimmed; the unchanged last name is sent
    // along.
    EXPECT_EQ(lastBody("PATCH", "/api/auth/me"),
              (nlohmann::json{{"firstName", "Augusta"}, {"lastName", "Lovelace"}}));
    // The fields take the names as stored; that change ends the success line at once.
    EXPECT_EQ(view->firstNameField()->text(), "Augusta");
    EXPECT_FALSE(view->savedMessage());
    EXPECT_EQ(state->account().profileNames()->firstName, "Augusta");
    EXPECT_EQ(state->account().currentUser()->name, "Augusta Lovelace");

    view->lastNameField()->setText("King");
    QTest::keyClick(view->lastNameField(), Qt::Key_Return);
    // "King" has no spaces to trim, so saving changes no field and the success line stays, unlike
    // in the save before.
    ASSERT_TRUE(waitFor([this] { return !view->isSaving() && view->savedMessage(); }));
    EXPECT_EQ(labelText(view.get(), "savedMessage"), "Profile updated");
    view->lastNameField()->setText("King2");
    EXPECT_FALSE(view->savedMessage());

    hooks.respondNext("PATCH", "/api/auth/me", 400, R"({"message":"That name is not allowed."})");
    saveButton()->click();
    ASSERT_TRUE(waitFor([this] { return !view->isSaving(); }));
    EXPECT_EQ(view->profileError(), "That name is not allowed.");
    EXPECT_EQ(view->lastNameField()->text(), "King2");
    // Without a message in the body the view falls back to its own wording, while the 400 above
    // showed the server's.
    hooks.respondNext("PATCH", "/api/auth/me", 503, "");
    saveButton()->click();
    ASSERT_TRUE(waitFor([this] { return !view->isSaving(); }));
    EXPECT_EQ(view->profileError(), "Your profile could not be saved. Please try again.");
}

TEST_F(AccountSettingsTest, DeletionNeedsTheTypedEmailThenSignsOut) {
    showView();
    // A failed preview must not open the sheet, since the sheet is built from what the preview
    // returns.
    hooks.respondNext("GET", "/api/auth/me/deletion-preview", 503, "");
    find<QAbstractButton>(view.get(), "deleteAccountButton")->click();
    ASSERT_TRUE(waitFor([this] { return !view->isLoadingPreview(); }));
    EXPECT_EQ(view->previewError(), "Your account details could not be loaded. Please try again.");
    EXPECT_FALSE(view->deleteSheet());

    DeleteAccountSheet* sheet = openDeleteSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(view->previewError());
    QStringList lines;
    for (QLabel* line : sheet->findChildren<QLabel*>("lossLine"))
        lines << line->text();
    // Only the last line is pinned down, and last() needs at least one line in the list.
    EXPECT_EQ(lines.last(), "Your sign-in and profile");
    auto* remove = find<QAbstractButton>(sheet, "confirm-delete-account");
    // One letter short of the account's address.
    sheet->confirmationField()->setText("store@example.co");
    EXPECT_FALSE(remove->isEnabled());
    // Return must not get past the disabled button.
    QTest::keyClick(sheet->confirmationField(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isDeleting());

    // A refusal keeps what was typed; the service's words are shown.
    sheet->confirmationField()->setText("  STORE@example.com ");
    // Case and outer spaces are ignored in the comparison, while the field keeps them as typed.
    ASSERT_TRUE(remove->isEnabled());
    hooks.respondNext("DELETE", "/api/auth/me", 400, R"({"message":"Try again in a minute."})");
    remove->click();
    ASSERT_TRUE(waitFor([&] { return !sheet->isDeleting(); }));
    EXPECT_EQ(sheet->errorMessage(), "Try again in a minute.");
    EXPECT_EQ(sheet->confirmationField()->text(), "  STORE@example.com ");

    // While the deletion runs neither Escape, Cancel nor closing dismisses the sheet.
    hooks.delayNext("DELETE", "/api/auth/me", 1500);
    remove->click();
    ASSERT_TRUE(sheet->isDeleting());
    EXPECT_EQ(remove->text(), "Deleting…");
    EXPECT_FALSE(find<QAbstractButton>(sheet, "cancelButton")->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->reject();
    // close() returns false when the widget ignores the close event.
    EXPECT_FALSE(sheet->close());
    EXPECT_TRUE(sheet->isVisible());

    QPointer<DeleteAccountSheet> guard(sheet);
    ASSERT_TRUE(waitFor([this] { return !state->account().isLoggedIn(); }));
    // The address is sent trimmed but in the typed case, not as the account has it.
    EXPECT_EQ(lastBody("DELETE", "/api/auth/me"), (nlohmann::json{{"confirmEmail", "STORE@example.com"}}));
    EXPECT_EQ(settingsClosed, 1);
    EXPECT_EQ(state->account().authNotice(), "Your account was deleted.");
    // The session ends without a logout request.
    EXPECT_TRUE(hooks.requests("POST", "/api/auth/logout").empty());
    // Signing out and removing the sheet are separate events, so the sheet gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return !guard; }, kWait)) << "the delete sheet closes after the deletion";
}

TEST_F(AccountSettingsTest, ATeamOwnerIsSentToTheWebInstead) {
    QList<QUrl> opened;
    UrlOpener::setHandlerForTesting([&](const QUrl& url) {
        opened << url;
        return true;
    });
    showView();
    DeleteAccountSheet* sheet = openDeleteSheet();
    ASSERT_TRUE(sheet);
    sheet->confirmationField()->setText(kStoreEmail);
    // A 409 is handled apart from other refusals: the sheet swaps its confirm button for the
    // blocked message and a link to the web, and sets no error line.
    hooks.respondNext("DELETE", "/api/auth/me", 409, R"({"message":"Owner of a team"})");
    find<QAbstractButton>(sheet, "confirm-delete-account")->click();
    ASSERT_TRUE(waitFor([&] { return find<QWidget>(sheet, "blockedMessage") != nullptr; }));
    // No team name is at hand here, so the text says "your team"; with a named team it reads "You
    // own Acme".
    EXPECT_EQ(labelText(sheet, "blockedMessage"),
              "You own your team, which still has other members. Remove them or cancel the team on the web "
              "before deleting your account.");
    EXPECT_FALSE(sheet->errorMessage());
    EXPECT_FALSE(find<QWidget>(sheet, "confirm-delete-account"));
    find<QAbstractButton>(sheet, "manageTeamButton")->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://quorlai.example/teams")});
    EXPECT_TRUE(sheet->isVisible());
    find<QAbstractButton>(sheet, "cancelButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !view->deleteSheet(); }, kWait)) << "Cancel closes the delete sheet";
    EXPECT_TRUE(state->account().isLoggedIn());
}

// The block (and its sheet) can go while the deletion runs; a deleted account still ends the session.
TEST_F(AccountSettingsTest, ADeletionThatOutlivesItsScreenStillSignsOut) {
    showView();
    DeleteAccountSheet* sheet = openDeleteSheet();
    ASSERT_TRUE(sheet);
    sheet->confirmationField()->setText(kStoreEmail);
    // Keeps the request open for 800 ms, so that the view is destroyed while the deletion is still
    // running.
    hooks.delayNext("DELETE", "/api/auth/me", 800);
    find<QAbstractButton>(sheet, "confirm-delete-account")->click();
    ASSERT_TRUE(sheet->isDeleting());
    // Takes the sheet with it, so the sheet pointer must not be used from here on.
    view.reset();
    ASSERT_TRUE(waitFor([this] { return !state->account().isLoggedIn(); }));
    EXPECT_EQ(state->account().authNotice(), "Your account was deleted.");
    // The close callback ran although the view that received it was already gone.
    EXPECT_EQ(settingsClosed, 1);
}

TEST(AccountDeletionPreview, BlockedPreviewOpensOnTheRefusal) {
    DeletionPreview preview;
    preview.email = "owner@example.com";
    preview.team = DeletionPreview::Team{QStringLiteral("Acme"), QStringLiteral("owner")};
    preview.blocked = DeletionPreview::Blocked{QStringLiteral("TEAM_OWNER"), std::nullopt};
    // Nothing is sent: the client has no service behind it.
    TestClient client(QStringLiteral("http://127.0.0.1:9"));
    // The services are built on client.api, so the client is declared before them and is destroyed
    // after them.
    AccountService account(client.api);
    AccessTokenService tokens(client.api);
    DeviceApprovalService devices(client.api);
    FeatureRequestService requests(client.api);
    FeedbackService feedback(client.api);
    SettingsNavigation navigation;
    const AccountServices services{account, tokens, devices, requests, feedback, navigation, {}, QString()};
    DeleteAccountSheet sheet(
        preview, [] {}, services);
    EXPECT_TRUE(sheet.isBlocked());
    EXPECT_FALSE(sheet.findChild<QWidget*>("confirm-delete-account"));
    EXPECT_TRUE(sheet.findChild<QLabel*>("blockedMessage")->text().startsWith("You own Acme, which"));

    // Now the deletion is no longer blocked, but the account's address is empty. A blank field
    // would equal it, so canDelete() has to refuse an empty address as a case of its own.
    preview.blocked.reset();
    preview.email.clear();
    DeleteAccountSheet empty(
        preview, [] {}, services);
    empty.confirmationField()->setText("");
    EXPECT_FALSE(empty.canDelete());
}

} // namespace
} // namespace quorlai::test
