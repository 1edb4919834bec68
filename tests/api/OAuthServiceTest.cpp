/*
 * Tests browser sign-in in two layers. The static helpers that judge callback addresses, loopback
 * hosts and token cookies are called directly, with no server. The full flow runs in a fixture
 * where UrlOpener is replaced by a handler that records each address and may schedule a reply, so
 * signInWithGoogle is driven by the event loop as it would be with a real browser. The sign-in
 * call only returns the token; storing it in the client's cookies is a separate step that has to
 * follow before the session can be used.
 */
#include "ServiceFixture.h"

#include "api/AuthService.h"
#include "api/OAuthService.h"
#include "platform/UrlOpener.h"

#include <QTimer>

using namespace quorlai;
using quorlai::test::run;

TEST(OAuthService, AcceptsOnlyAWellFormedCallback) {
    const QString big(16384, u'x');
    struct Case {
        QString url;
        std::optional<QString> token;
    };
    // The callback must match exactly: scheme, host and path, no port, user or fragment, and a
    // single non-empty token parameter. A token may have up to 16384 characters, so big passes and
    // one more x fails. Percent escapes are decoded, so a%20b arrives as "a b".
    const std::vector<Case> cases = {
        {"quorlai://auth/callback?token=abc", QString("abc")},
        {"quorlai://auth/callback?token=a%20b", QString("a b")},
        {"quorlai://auth/callback?token=" + big, big},
        {"quorlai://auth/callback?token=" + big + "x", std::nullopt},
        {"quorlai://auth/callback?token=", std::nullopt},
        {"quorlai://auth/callback?token", std::nullopt},
        {"quorlai://auth/callback", std::nullopt},
        {"quorlai://auth/callback?token=a&x=1", std::nullopt},
        {"quorlai://auth/callback?code=a", std::nullopt},
        {"quorlai://auth/callback/?token=a", std::nullopt},
        {"quorlai://auth:8080/callback?token=a", std::nullopt},
        {"quorlai://me@auth/callback?token=a", std::nullopt},
        {"quorlai://auth/callback?token=a#frag", std::nullopt},
        {"https://auth/callback?token=a", std::nullopt},
        {"quorlai://other/callback?token=a", std::nullopt},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters, since two of the addresses carry tokens of 16384 characters or
        // more.
        SCOPED_TRACE(c.url.left(80).toStdString());
        try {
            // The placeholder text makes a row fail if an address that should be refused returns a
            // token instead of throwing.
            EXPECT_EQ(OAuthService::callbackToken(QUrl(c.url)), c.token.value_or("<error expected>"));
        } catch (const OAuthError& error) {
            EXPECT_FALSE(c.token);
            EXPECT_EQ(error.kind(), OAuthError::Kind::noToken);
            EXPECT_EQ(error.message(), "No authentication token received");
        }
    }
}

TEST(OAuthService, LoopbackHostsAndTokenCookies) {
    for (const char* host : {"localhost", "LOCALHOST", "::1", "[::1]", "127.0.0.1", "127.255.255.255"})
        EXPECT_TRUE(OAuthService::isLoopbackHost(host)) << host;
    // Look-alikes must not count as loopback, because loopback is what permits a cookie over plain
    // http below. A leading zero, a missing or extra part, a sign or a number above 255 each rule
    // the address out.
    for (const char* host : {"127.0.0.01", "127.0.0.256", "127.0.0", "127.0.0.1.", "0.0.0.0", "10.0.0.1", "example.com", "+127.0.0.1"})
        EXPECT_FALSE(OAuthService::isLoopbackHost(host)) << host;

    // The clock is passed in, so the expiry can be checked exactly: 604800 seconds are seven days.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // The scheme is recognised in capitals, and neither the port nor the /base path ends up in the
    // cookie, whose path is "/".
    const auto secure = OAuthService::makeTokenCookie("tok", "HTTPS://api.example.com:8443/base", now);
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->name(), "token");
    EXPECT_EQ(secure->value(), "tok");
    EXPECT_EQ(secure->domain(), "api.example.com");
    EXPECT_EQ(secure->path(), "/");
    EXPECT_TRUE(secure->isSecure());
    EXPECT_FALSE(secure->isHttpOnly());
    EXPECT_EQ(secure->sameSitePolicy(), QNetworkCookie::SameSite::Lax);
    EXPECT_EQ(secure->expirationDate(), now.addSecs(604800));

    const auto local = OAuthService::makeTokenCookie("tok", "http://[::1]:8787", now);
    ASSERT_TRUE(local);
    // Over http the cookie can't be marked secure, or it would not be sent back to the local
    // server. Plain http is therefore accepted for loopback hosts only.
    EXPECT_FALSE(local->isSecure());
    EXPECT_TRUE(OAuthService::makeTokenCookie("tok", "http://localhost:1", now));
    EXPECT_FALSE(OAuthService::makeTokenCookie("tok", "http://api.example.com", now));
    EXPECT_FALSE(OAuthService::makeTokenCookie("tok", "http://127.0.0.01", now));
    EXPECT_FALSE(OAuthService::makeTokenCookie("tok", "ftp://127.0.0.1", now));
    EXPECT_FALSE(OAuthService::makeTokenCookie("tok", "no-host", now));
    EXPECT_FALSE(OAuthService::makeTokenCookie("", "https://a.example", now));
    EXPECT_TRUE(OAuthService::makeTokenCookie(QString(16384, u'y'), "https://a.example", now));
    EXPECT_FALSE(OAuthService::makeTokenCookie(QString(16385, u'y'), "https://a.example", now));
}

namespace {

class GoogleSignInTest : public test::ServiceTest {
protected:
    // The base set-up has to run first, because AuthService is built on its client. The opener
    // handler is global and captures this, so TearDown must clear it before the fixture is gone.
    void SetUp() override {
        ServiceTest::SetUp();
        auth = std::make_unique<AuthService>(*client);
        oauth = std::make_unique<OAuthService>(*auth);
        oauth->setRegistersUrlHandler(false);
        UrlOpener::setHandlerForTesting([this](const QUrl& url) {
            opened.append(url);
            // The browser comes back later, from the event loop, as the desktop would.
            if (browser)
                QTimer::singleShot(0, oauth.get(), browser);
            return true;
        });
    }
    void TearDown() override { UrlOpener::setHandlerForTesting({}); }

    std::unique_ptr<AuthService> auth;
    // Declared after auth, and so destroyed before it, since the service is constructed from
    // *auth.
    std::unique_ptr<OAuthService> oauth;
    QList<QUrl> opened;
    std::function<void()> browser;
};

} // namespace

TEST_F(GoogleSignInTest, TheBrowsersCallbackBecomesTheSession) {
    EXPECT_FALSE(oauth->handleCallbackURL(QUrl("quorlai://conversation/1")));
    // A callback while nothing is pending is ignored.
    EXPECT_TRUE(oauth->handleCallbackURL(QUrl("quorlai://auth/callback?token=stray")));

    const std::string token = hook("POST", "/__test/google-token", {{"email", "g@example.com"}})["token"];
    browser = [&] {
        EXPECT_TRUE(oauth->isLoading());
        oauth->handleCallbackURL(QUrl("quorlai://auth/callback?token=" + QString::fromStdString(token)));
    };
    const QString received = run(oauth->signInWithGoogle());
    EXPECT_EQ(received.toStdString(), token);
    EXPECT_FALSE(oauth->isLoading());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].host(), "127.0.0.1"); // the stand-in's own consent page

    OAuthService::storeSessionToken(received, *client);
    EXPECT_TRUE(SessionCookies::hasSessionToken(cookies));
    const MeResponse me = run(auth->me());
    ASSERT_TRUE(me.user);
    EXPECT_EQ(me.user->email, "g@example.com");
    EXPECT_TRUE(storedItem().contains("\"token\""));
}

TEST_F(GoogleSignInTest, CancelAndBadStartAddresses) {
    // Cancelling runs from the event loop, while the sign-in is already waiting for its callback.
    browser = [&] { oauth->cancelSignIn(); };
    try {
        run(oauth->signInWithGoogle());
        ADD_FAILURE();
    } catch (const OAuthError& error) {
        EXPECT_EQ(error.kind(), OAuthError::Kind::cancelled);
        EXPECT_EQ(error.message(), "Sign in was cancelled");
    }
    EXPECT_FALSE(oauth->isLoading());

    browser = {};
    for (const char* start : {"", "http://accounts.example.com/start", "javascript:alert(1)"}) {
        SCOPED_TRACE(start);
        // Queues one canned reply for the next request to the start endpoint, so it must be
        // repeated for each address. Each bad address has to fail before the browser is opened,
        // which the final count of one confirms.
        hook("POST", "/__test/respond-next",
             {{"method", "GET"}, {"path", "/api/auth/google"}, {"status", 200}, {"body", nlohmann::json{{"authUrl", start}}.dump()}});
        try {
            run(oauth->signInWithGoogle());
            ADD_FAILURE();
        } catch (const OAuthError& error) {
            EXPECT_EQ(error.kind(), OAuthError::Kind::invalidURL);
        }
        EXPECT_FALSE(oauth->isLoading());
    }
    EXPECT_EQ(opened.size(), 1) << "only the loopback start page was opened";
}

TEST_F(GoogleSignInTest, AStoredTokenForAForeignHostChangesNothing) {
    EXPECT_FALSE(OAuthService::makeTokenCookie("t", "http://example.com", QDateTime::currentDateTimeUtc()));
    // An empty token, for which makeTokenCookie yields nothing, must leave the cookies without a
    // session.
    OAuthService::storeSessionToken("", *client);
    EXPECT_FALSE(SessionCookies::hasSessionToken(cookies));
}
