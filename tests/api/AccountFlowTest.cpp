/*
 * Runs account flows end to end against the fixture's server: sign-up, code verification, sign-in,
 * profile edits, password reset, deletion and sign-out. Both services are built on the same
 * client, so a sign-in through one authorizes the calls of the other. One-time codes are read from
 * the server log, so the request that makes the server log a code has to come before the step that
 * reads and uses it.
 */
#include "ServiceFixture.h"

#include "api/AccountService.h"
#include "api/AuthService.h"

using namespace quorlai;
using quorlai::test::run;

namespace {

class AccountFlowTest : public test::ServiceTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, because both services are built from *client.
        ServiceTest::SetUp();
        auth = std::make_unique<AuthService>(*client);
        account = std::make_unique<AccountService>(*client);
    }

    // Only the address is escaped, so its dots match literally; `kind` goes into the pattern as it
    // is. The group captures the six digits.
    QString codeFor(const QString& kind, const QString& email) {
        return server.waitForLog(
            QRegularExpression(kind + " code for " + QRegularExpression::escape(email) + ": (\\d{6})"));
    }

    // Runs a task that should fail and hands back its APIError for the caller to inspect. Other
    // exception types pass through. If nothing is thrown, the test is marked failed and a noData
    // error is returned so the caller's checks still have a value.
    template <typename Task> APIError failure(Task&& task) {
        try {
            run(std::forward<Task>(task));
        } catch (const APIError& error) {
            return error;
        }
        ADD_FAILURE() << "expected an APIError";
        return APIError::noData();
    }

    std::unique_ptr<AuthService> auth;
    std::unique_ptr<AccountService> account;
};

} // namespace

TEST_F(AccountFlowTest, SignUpVerifySignInEditAndSignOut) {
    const QString email = "ada@example.com";
    const LoginResponse created = run(auth->signup("Ada  Lovelace", email, "correct horse"));
    ASSERT_TRUE(created.user);
    EXPECT_EQ(created.user->email, email);
    const QString code = codeFor("verification", email);
    ASSERT_EQ(code.size(), 6);
    // The wrong code is chosen to differ from the real one even if that happens to be 000000. The
    // real code must still work after this failed try.
    EXPECT_EQ(failure(auth->verifyOTP(email, code == "000000" ? "111111" : "000000")).status(), 400);
    EXPECT_TRUE(run(auth->verifyOTP(email, code)).success.value_or(false));

    const LoginResponse login = run(auth->login(email, "correct horse"));
    ASSERT_TRUE(login.user);
    EXPECT_TRUE(SessionCookies::hasSessionToken(cookies));
    EXPECT_TRUE(storedItem().contains("\"token\""));

    const MeResponse me = run(auth->me());
    ASSERT_TRUE(me.user);
    EXPECT_EQ(me.user->email, email);
    EXPECT_EQ(me.user->firstName, std::optional<QString>("Ada"));
    // The name was typed with two spaces. The split takes the first one, so the second stays at
    // the front of the last name.
    EXPECT_EQ(me.user->lastName, std::optional<QString>(" Lovelace"));

    const UserResponse edited = run(account->updateProfile("  Augusta ", "King\n"));
    EXPECT_EQ(edited.firstName, std::optional<QString>("Augusta"));
    EXPECT_EQ(edited.lastName, std::optional<QString>("King"));

    const DeletionPreview preview = run(account->deletionPreview());
    EXPECT_EQ(preview.email, email);

    run(auth->logout());
    EXPECT_EQ(failure(auth->me()).kind(), APIError::Kind::unauthorized);
}

TEST_F(AccountFlowTest, WrongPasswordsAndPasswordReset) {
    const QString email = "grace@example.com";
    run(auth->signup("Grace", email, "first password"));
    run(auth->verifyOTP(email, codeFor("verification", email)));
    // A wrong password is reported as serverError with a message, unlike a call without a session,
    // which gives unauthorized.
    const APIError wrong = failure(auth->login(email, "not it"));
    EXPECT_EQ(wrong.kind(), APIError::Kind::serverError);
    EXPECT_FALSE(wrong.serverMessage().isEmpty());

    run(auth->forgotPassword(email));
    const QString code = codeFor("password reset", email);
    EXPECT_TRUE(run(auth->verifyResetOTP(email, code)).success.value_or(false));
    // The same code is sent again here, so verifying it must not use it up.
    run(auth->resetPassword(email, code, "second password"));
    EXPECT_EQ(failure(auth->login(email, "first password")).kind(), APIError::Kind::serverError);
    EXPECT_TRUE(run(auth->login(email, "second password")).user);
}

TEST_F(AccountFlowTest, DeletingTheAccountNeedsItsAddress) {
    const QString email = "del@example.com";
    run(auth->signup("Del", email, "password one"));
    run(auth->verifyOTP(email, codeFor("verification", email)));
    run(auth->login(email, "password one"));
    EXPECT_EQ(failure(account->deleteAccount("other@example.com")).status(), 400);
    // Other capitals and outer whitespace still confirm the address; a different address was
    // refused with 400 above and left the account in place.
    run(account->deleteAccount("  DEL@example.com\n"));
    EXPECT_EQ(failure(auth->me()).kind(), APIError::Kind::unauthorized);
}

TEST_F(AccountFlowTest, SignOutIsSentWithTheSessionAndForgetsTheCsrfToken) {
    const QString email = "out@example.com";
    run(auth->signup("Out", email, "password one"));
    run(auth->verifyOTP(email, codeFor("verification", email)));
    run(auth->login(email, "password one"));
    ASSERT_TRUE(run(client->csrfToken()));
    clearRequests();
    run(auth->logout());
    const auto seen = requests();
    ASSERT_FALSE(seen.empty());
    const auto& logout = seen.back();
    EXPECT_EQ(logout["path"], "/api/auth/logout");
    EXPECT_NE(logout["cookies"].dump().find("token"), std::string::npos);
    // The cached token and the CSRF cookie are gone: the next POST fetches a new one.
    clearRequests();
    run(auth->resendOTP(email));
    EXPECT_EQ(requests()[0]["path"], "/api/csrf-token");
}

TEST_F(AccountFlowTest, GoogleStartAddressAndUndecodableReplies) {
    EXPECT_TRUE(run(auth->googleAuthURL()).startsWith("http://127.0.0.1:"));
    hook("POST", "/__test/respond-next",
         {{"method", "GET"}, {"path", "/api/auth/google"}, {"status", 200}, {"body", R"({"url":"x"})"}});
    // The canned reply has status 200, so the error comes from its body and not from the status.
    EXPECT_EQ(failure(auth->googleAuthURL()).kind(), APIError::Kind::decodingError);
}
