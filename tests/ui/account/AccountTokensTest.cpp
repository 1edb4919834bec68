/*
 * Drives the account's access token screen through its widgets, then compares what it shows with
 * the requests that reached the test service. A typical test shows the view in a dialog, types a
 * name and clicks, waits for the view's busy flag to drop, and answers the question boxes that
 * block a step. Replies can be overridden or held back to reach failures and races. The clipboard
 * object is shared by the whole process, so its delay and contents are put back after each test.
 * The last test needs no window and checks the date, path, decoding and message helpers directly.
 */
#include "AccountFixture.h"
#include "api/AccessTokenService.h"
#include "api/LenientDecoding.h"
#include "start/ThemeManager.h"
#include "start/UserDefaults.h"
#include "support/Wait.h"
#include "ui/account/AccessTokensView.h"
#include "ui/account/SecretClipboard.h"
#include "ui/shell/QuorlAIApp.h"
#include "update/UpdateService.h"

#include <QClipboard>
#include <QDialog>
#include <QMimeData>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>
#include <csignal>

namespace quorlai::test {
namespace {

// Adds the hosted view and its helpers to the account fixture. Call showView() before any helper
// that reads the view, because the pointer starts out null.
class AccountTokensTest : public AccountTest {
protected:
    void TearDown() override {
        // The delay lives in a process-wide object, so the 50 ms set by the clipboard test would
        // otherwise carry over into later tests.
        SecretClipboard::shared().setClearDelayMs(SecretClipboard::clearDelayMs);
        QGuiApplication::clipboard()->clear();
        AccountTest::TearDown();
    }

    // A view inside a sheet, as the settings window hosts it, with its first list loaded.
    AccessTokensView& showView(bool waitForList = true) {
        // Assigning a new dialog destroys the earlier one together with its view, so a reference
        // returned by a previous call must not be used afterwards.
        host = std::make_unique<QDialog>();
        host->resize(600, 700);
        auto* layout = new QVBoxLayout(host.get());
        view = new AccessTokensView(services(), host.get());
        layout->addWidget(view);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        // A test that holds the list reply passes false, since loading cannot finish until that
        // reply is released.
        if (waitForList) {
            EXPECT_TRUE(waitFor([this] { return !view->isLoading(); }));
        }
        return *view;
    }

    // Returns once the request has ended, whether it succeeded or failed, so callers check
    // created() or createError() themselves. A secret still on screen has to be copied first,
    // otherwise the click brings up the discard question instead of sending.
    void create(const QString& name) {
        view->nameField()->setText(name);
        find<QAbstractButton>(view, "createTokenButton")->click();
        ASSERT_TRUE(waitFor([this] { return !view->isCreating(); }));
    }

    // Reads the view's token list rather than its row widgets. The order is kept, and the tests
    // rely on the newest token coming first.
    QStringList rowNames() const {
        QStringList names;
        for (const AccessToken& token : view->tokens())
            names << token.name;
        return names;
    }

    // All the revoke buttons share one object name, so the row is picked by its "tokenId" property
    // first. The result is null when no row has that id.
    QAbstractButton* revokeButtonOf(const QString& id) const {
        for (QWidget* row : view->findChildren<QWidget*>("tokenRow"))
            if (row->property("tokenId").toString() == id)
                return row->findChild<QAbstractButton*>("revokeButton");
        return nullptr;
    }

    // Talks to the service directly over the fixture's client, to seed or read tokens without
    // going through the view.
    AccessTokenService tokens() { return AccessTokenService(*client); }

    std::unique_ptr<QDialog> host;
    // Owned by the dialog through Qt's parent link, so it dangles after host.reset() until
    // showView() runs again.
    AccessTokensView* view = nullptr;
};

TEST_F(AccountTokensTest, CreatesCopiesAndRevokesAToken) {
    showView();
    EXPECT_EQ(labelText(view, "noTokens"), "No tokens yet.");
    EXPECT_EQ(view->expiry(), AccessTokenExpiry::days90);

    // Spaces around the name are dropped; "Never" goes out as null.
    view->setExpiry(AccessTokenExpiry::never);
    create("  laptop  ");
    const nlohmann::json body = lastBody("POST", "/api/auth/tokens");
    EXPECT_EQ(body["name"], "laptop");
    // A missing key would also mean no expiry was chosen, so presence is checked first. That order
    // also matters because reading an absent key from a const json object is undefined.
    EXPECT_TRUE(body.contains("expiresInDays") && body["expiresInDays"].is_null());
    ASSERT_TRUE(view->created());
    // Kept as a copy because the second creation replaces the value that created() returns.
    const QString first = view->created()->plaintext;
    EXPECT_TRUE(first.startsWith("qrl_"));
    EXPECT_EQ(rowNames(), QStringList{"laptop"});
    EXPECT_TRUE(view->nameField()->text().isEmpty());
    EXPECT_EQ(find<QLineEdit>(view, "newTokenSecret")->text(), first);
    EXPECT_EQ(find<QAbstractButton>(view, "copyTokenButton")->text(), "Copy");
    EXPECT_EQ(labelText(view, "tokenDetail"), view->tokens().front().prefix + "… · Never used · No expiry");

    // A second creation asks first while the secret was never copied; "Cancel" keeps it and sends nothing.
    hooks.clearRequests();
    view->nameField()->setText("ci");
    // Clicked directly instead of through create(), because here the click opens a question that
    // has to be answered.
    find<QAbstractButton>(view, "createTokenButton")->click();
    answer(openBox(view, "discardConfirmation"), "cancelButton");
    // Gives a request queued by mistake the chance to go out before the next line checks that none
    // did.
    QCoreApplication::processEvents();
    EXPECT_TRUE(hooks.requests("POST", "/api/auth/tokens").empty());
    EXPECT_EQ(view->created()->plaintext, first);

    // Copying puts it on the clipboard marked as a secret.
    find<QAbstractButton>(view, "copyTokenButton")->click();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), first);
    // Clipboard managers that know this KDE hint leave the entry out of their history.
    EXPECT_EQ(copied->data("x-kde-passwordManagerHint"), "secret");
    EXPECT_EQ(find<QAbstractButton>(view, "copyTokenButton")->text(), "Copied");
    EXPECT_TRUE(SecretClipboard::shared().isClearPending());

    // Once copied, the next creation goes straight through and replaces the card.
    create("ci");
    ASSERT_TRUE(view->created());
    EXPECT_NE(view->created()->plaintext, first);
    EXPECT_EQ(find<QAbstractButton>(view, "copyTokenButton")->text(), "Copy");
    EXPECT_EQ(rowNames(), (QStringList{"ci", "laptop"}));

    // Revoking the token whose card shows removes the row and the card, without a new list request.
    hooks.clearRequests();
    // Copied now, since the revocation empties created().
    const QString ciId = view->created()->id;
    revokeButtonOf(ciId)->click();
    QMessageBox* confirm = openBox(view, "revokeConfirmation");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->informativeText(),
              "Anything using \"ci\" stops working immediately. This cannot be undone.");
    // Cancel is the default, so pressing Enter by reflex does not revoke anything.
    EXPECT_EQ(confirm->defaultButton()->objectName(), "cancelButton");
    answer(confirm, "confirmButton");
    // The row count is part of the condition so that the wait cannot end before the revocation has
    // taken effect: two rows stand here until then.
    ASSERT_TRUE(waitFor([this] { return !view->isRevoking() && view->tokens().size() == 1; }));
    EXPECT_FALSE(view->created());
    EXPECT_EQ(rowNames(), QStringList{"laptop"});
    EXPECT_EQ(hooks.requests("DELETE").size(), 1u);
    EXPECT_TRUE(hooks.requests("GET", "/api/auth/tokens").empty());
    // Comes after the check for list requests, because this call makes one of its own.
    EXPECT_EQ(run(tokens().list()).size(), 1u);
}

// A name that looks like markup reads as typed in both questions and in the revoke button's tooltip.
TEST_F(AccountTokensTest, TokenNamesShowAsPlainText) {
    showView();
    const QString name = "<a href=\"https://x.example\">b</a>";
    create(name);
    ASSERT_TRUE(view->created());
    // informativeText() gives the string but not how it is drawn, so the label is looked up by the
    // object name Qt gives it inside the box.
    const auto informative = [](QMessageBox* box) {
        return box->findChild<QLabel*>("qt_msgbox_informativelabel");
    };

    view->nameField()->setText("second");
    find<QAbstractButton>(view, "createTokenButton")->click();
    QMessageBox* discard = openBox(view, "discardConfirmation");
    ASSERT_TRUE(discard && informative(discard)) << "the discard question shows";
    EXPECT_EQ(informative(discard)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(informative(discard)->text().contains(name));
    answer(discard, "cancelButton");

    QAbstractButton* revoke = revokeButtonOf(view->created()->id);
    ASSERT_TRUE(revoke);
    // Qt draws a tooltip that looks like HTML as rich text. Converting it back yields what the
    // user reads: an unescaped name would lose its tags and come out as "Revoke b".
    EXPECT_EQ(QTextDocumentFragment::fromHtml(revoke->toolTip()).toPlainText(), "Revoke " + name);
    revoke->click();
    QMessageBox* confirm = openBox(view, "revokeConfirmation");
    ASSERT_TRUE(confirm && informative(confirm)) << "the revoke question shows";
    EXPECT_EQ(informative(confirm)->textFormat(), Qt::PlainText);
    EXPECT_EQ(confirm->text(), "Revoke token");
    answer(confirm, "cancelButton");
}

TEST_F(AccountTokensTest, NameIsCheckedBeforeSendingAndCutAtEightyCharacters) {
    showView();
    view->nameField()->setText(QString(100, u'x'));
    EXPECT_EQ(view->nameField()->text(), QString(80, u'x'));
    // Only whitespace, so trimming leaves 0 characters, below the minimum of 1.
    view->nameField()->setText(" \n ");
    find<QAbstractButton>(view, "createTokenButton")->click();
    EXPECT_EQ(view->createError(), "Give the token a name of 1 to 80 characters.");
    QCoreApplication::processEvents();
    EXPECT_TRUE(hooks.requests("POST", "/api/auth/tokens").empty());
}

TEST_F(AccountTokensTest, FailuresShowTheServiceWordsOrTheScreensSentence) {
    // One token exists on the service, so the empty list further down comes from the failed load
    // and not from an empty account.
    run(tokens().create("kept", AccessTokenExpiry::days30));
    // The empty body carries no message, so the screen's own sentence is expected. The 400 reply
    // below has one, and that is shown instead.
    hooks.respondNext("GET", "/api/auth/tokens", 503, "");
    showView();
    EXPECT_EQ(view->loadError(), "Your tokens could not be loaded.");
    // A failed load must not claim that the account has no tokens.
    EXPECT_FALSE(find<QWidget>(view, "noTokens"));

    hooks.respondNext("POST", "/api/auth/tokens", 400, R"({"message":"You have too many tokens."})");
    create("one more");
    EXPECT_EQ(view->createError(), "You have too many tokens.");
    // The typed name stays in the field after a failure, so the user can try again without
    // retyping it.
    EXPECT_EQ(view->nameField()->text(), "one more");
    EXPECT_TRUE(view->tokens().empty());

    // The rows loaded before a failed revocation stay; its message sits in the list section.
    host.reset();
    showView();
    ASSERT_EQ(view->tokens().size(), 1u);
    hooks.respondNext("DELETE", AccessTokenService::tokenPath(view->tokens().front().id).toStdString(), 409,
                      R"({"message":"This token is in use by a running job."})");
    revokeButtonOf(view->tokens().front().id)->click();
    answer(openBox(view, "revokeConfirmation"), "confirmButton");
    // Waits for the message itself, since the row count does not change when a revocation fails.
    ASSERT_TRUE(waitFor([this] { return view->revokeError().has_value(); }));
    EXPECT_EQ(view->revokeError(), "This token is in use by a running job.");
    EXPECT_EQ(view->tokens().size(), 1u);
    // The next press clears it.
    revokeButtonOf(view->tokens().front().id)->click();
    // The old message is gone as soon as the button is pressed, before the new question is
    // answered.
    EXPECT_FALSE(view->revokeError());
    answer(openBox(view, "revokeConfirmation"), "cancelButton");
}

// The list reply was computed before a creation and a revocation made here land after them.
TEST_F(AccountTokensTest, ChangesMadeWhileTheFirstListLoadsSurviveItsReply) {
    const AccessToken old = run(tokens().create("old", AccessTokenExpiry::days30)).view;
    hold("GET", "/api/auth/tokens");
    showView(false);
    // The reply must already be held before anything is created, so that it knows only "old".
    ASSERT_TRUE(heldReply());
    ASSERT_TRUE(view->isLoading());
    EXPECT_TRUE(find<QWidget>(view, "loadingTokens"));

    create("fresh");
    ASSERT_TRUE(view->created());
    find<QAbstractButton>(view, "copyTokenButton")->click();
    // Created and revoked again before the list arrives: it must not come back either.
    create("short-lived");
    ASSERT_EQ(rowNames(), (QStringList{"short-lived", "fresh"}));
    find<QAbstractButton>(view, "copyTokenButton")->click();
    revokeButtonOf(view->tokens().front().id)->click();
    answer(openBox(view, "revokeConfirmation"), "confirmButton");
    ASSERT_TRUE(waitFor([this] { return !view->isRevoking() && view->tokens().size() == 1; }));

    release();
    ASSERT_TRUE(waitFor([this] { return !view->isLoading(); }));
    // The reply holds just "old". "fresh" is kept in front of it, and "short-lived" stays away
    // because it was revoked in the meantime.
    EXPECT_EQ(rowNames(), (QStringList{"fresh", "old"}));
    EXPECT_EQ(view->tokens().back().id, old.id);
}

// SIGTERM ends the app even while a window would refuse to close over a secret never copied.
TEST_F(AccountTokensTest, ATerminationSignalQuitsWithoutAsking) {
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    QuorlAIApp app(*state, updates, theme, appServices());
    showView();
    create("laptop");
    // Sets up the state in which closing would ask: a secret on screen that was not copied.
    ASSERT_TRUE(view->created() && !view->isCopied());
    // Context object for both timers. When it goes out of scope they are cancelled, so the
    // fallback exit cannot fire in a later test's event loop.
    QObject thisTest;
    // The zero delay raises the signal from inside exec(), as a quit requested before the loop
    // starts would have no effect.
    QTimer::singleShot(0, &thisTest, [] { ::raise(SIGTERM); });
    // Only reached when the signal did not end the loop.
    QTimer::singleShot(kWait, &thisTest, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the signal ends the event loop";
    EXPECT_TRUE(app.delegate().hasTerminated());
}

TEST_F(AccountTokensTest, TheClipboardIsClearedLaterOnlyWhileItStillHoldsTheSecret) {
    SecretClipboard& clipboard = SecretClipboard::shared();
    clipboard.setClearDelayMs(50);
    clipboard.copy("qrl_secret");
    EXPECT_TRUE(clipboard.holdsOurs());
    ASSERT_TRUE(waitUntil([&] { return !clipboard.isClearPending(); }, kWait))
        << "the clipboard is cleared after the delay";
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

    clipboard.copy("qrl_secret");
    QGuiApplication::clipboard()->setText("something the user copied");
    ASSERT_TRUE(waitUntil([&] { return !clipboard.isClearPending(); }, kWait))
        << "the pending clear is dropped once the user copies something else";
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "something the user copied");
}

TEST(AccountTokenRecords, DatesIdsAndFallbacks) {
    // A default-constructed QLocale is the current default. It is saved here and set again below,
    // because the default applies to the whole process.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString fractional = *formatTokenDate(QStringLiteral("2026-03-01T12:30:45.120Z"));
    // The same second with and without a fraction gives the same text, so milliseconds are
    // accepted but not shown.
    EXPECT_EQ(formatTokenDate(QStringLiteral("2026-03-01T12:30:45Z")), fractional);
    EXPECT_TRUE(fractional.contains("2026"));
    for (const char* bad : {"", "yesterday", "2026-03-01", "2026-03-01 12:30:45Z", "2026-03-01T12:30:45"})
        EXPECT_FALSE(formatTokenDate(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(formatTokenDate(std::nullopt));
    QLocale::setDefault(previous);

    // An id the service sends stays one segment of the path, whatever it holds.
    EXPECT_EQ(AccessTokenService::tokenPath("42"), "/api/auth/tokens/42");
    // The slash, question mark, equals sign and hash are escaped, so "../me" cannot climb to
    // another path or start a query or fragment.
    EXPECT_EQ(AccessTokenService::tokenPath("../me?x=1#y"), "/api/auth/tokens/..%2Fme%3Fx%3D1%23y");
    CookieStore cookies;
    APIClient api(QStringLiteral("http://127.0.0.1:1"), cookies);
    // Only builds the request, so nothing has to listen on that port. The fully encoded path is
    // compared because the decoded form would show "a/b" and hide whether the slash was still
    // escaped.
    EXPECT_EQ(api.makeRequest(AccessTokenService::tokenPath("a/b"), "DELETE")
                  .request.url()
                  .path(QUrl::FullyEncoded),
              "/api/auth/tokens/a%2Fb");

    // A numeric id becomes text, a missing prefix becomes empty, and a null date and an absent one
    // both read as no date.
    const AccessToken token =
        AccessToken::fromJson(nlohmann::json::parse(R"({"id":42,"name":"n","lastUsedAt":null})"));
    EXPECT_EQ(token.id, "42");
    EXPECT_TRUE(token.prefix.isEmpty());
    EXPECT_FALSE(token.lastUsedAt);
    EXPECT_FALSE(token.expiresAt);
    // The secret gets no such leniency: a token that is not a string, or is missing, fails the
    // whole decoding.
    EXPECT_THROW(AccessTokenService::Payload::fromJson(nlohmann::json::parse(R"({"id":"1","token":7})")),
                 DecodingError);
    EXPECT_THROW(AccessTokenService::Payload::fromJson(nlohmann::json::parse(R"({"id":"1"})")),
                 DecodingError);
    EXPECT_THROW(decodeJson<CloudDataEnvelope<std::vector<AccessToken>>>(nlohmann::json::parse(R"([])")),
                 DecodingError);
    // One malformed element fails the entire list rather than being skipped.
    EXPECT_THROW(
        decodeJson<CloudDataEnvelope<std::vector<AccessToken>>>(nlohmann::json::parse(R"({"data":["x"]})")),
        DecodingError);

    // The service's words win only when there are some: an empty message and an unauthorized error
    // both give the fallback.
    EXPECT_EQ(serverMessageOrFallback(APIError::serverError(400, "No."), "fallback"), "No.");
    EXPECT_EQ(serverMessageOrFallback(APIError::serverError(400, ""), "fallback"), "fallback");
    EXPECT_EQ(serverMessageOrFallback(APIError::unauthorized(), "fallback"), "fallback");
}

} // namespace
} // namespace quorlai::test
