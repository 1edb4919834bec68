/*
 * Runs the API client against a test server and checks what is sent and how replies come back:
 * headers, the CSRF token and its single retry, errors, redirects, cookies and cancelling. A test
 * sets up replies with hook, waits for the client through run and then reads what the server saw.
 * Order matters: clearRequests marks where counting starts, and a token cached by an earlier call
 * means one request fewer afterwards.
 */
#include "ServiceFixture.h"

#include "api/MessageResponse.h"

using namespace quorlai;
using quorlai::test::run;

namespace {

class APIClientTest : public test::ServiceTest {
protected:
    // Sends a request that changes state and so needs a CSRF token.
    MessageResponse resend(const QByteArray& method = "POST") {
        return run(client->send<MessageResponse>(
            client->makeRequest("/api/auth/resend-otp", method, nlohmann::json{{"email", "a@example.com"}})));
    }
};

} // namespace

TEST_F(APIClientTest, BuildsRequestsByOneRule) {
    const APIRequest request = client->makeRequest("/api/x?y=1", "PATCH", nlohmann::json{{"k", "v"}});
    EXPECT_EQ(request.request.url().toString(), server.baseUrl() + "/api/x?y=1");
    EXPECT_EQ(request.request.rawHeader("Content-Type"), "application/json");
    EXPECT_EQ(request.request.rawHeader("User-Agent"), "QuorlAI-macOS/1.0");
    EXPECT_EQ(request.request.rawHeader("x-client-type"), "native");
    EXPECT_EQ(request.request.rawHeader("x-client-platform"), "macos");
    // Accept is set by streamRequest below, not by makeRequest.
    EXPECT_FALSE(request.request.hasRawHeader("Accept"));
    EXPECT_EQ(request.request.transferTimeout(), 60000);
    EXPECT_EQ(request.body, QByteArray(R"({"k":"v"})"));
    // Without JSON there is no body at all, which is not the same as an empty one.
    EXPECT_FALSE(client->makeRequest("/api/x", "GET").body);

    // The path is glued on as text.
    APIClient noSlash("http://127.0.0.1:9/base", cookies);
    // No slash is added between base and x, so the path has to bring its own.
    EXPECT_EQ(noSlash.makeRequest("x", "GET").request.url().toString(), "http://127.0.0.1:9/basex");
    // The space makes the host invalid, and makeRequest throws at once, before anything is sent.
    APIClient broken("http://exa mple.com", cookies);
    EXPECT_THROW(broken.makeRequest("/api", "GET"), APIError);

    const APIRequest stream = client->streamRequest("/api/agent/cloud/runs/1/events", "text/event-stream");
    EXPECT_EQ(stream.request.rawHeader("Accept"), "text/event-stream");
    // The timeout is in milliseconds and runs while no bytes arrive: a stream may stay silent for
    // five minutes, an ordinary request for one.
    EXPECT_EQ(stream.request.transferTimeout(), 300000);
}

TEST_F(APIClientTest, FetchesCachesAndAttachesTheCsrfToken) {
    clearRequests();
    resend();
    resend("post"); // a lower-case method name counts as well
    run(client->getResponse("/api/auth/me"));
    const auto seen = requests();
    // Two POSTs and one GET make four requests: the first POST fetches the token, the second
    // reuses it, and the GET needs none.
    ASSERT_EQ(seen.size(), 4u) << seen.dump();
    EXPECT_EQ(seen[0]["path"], "/api/csrf-token");
    EXPECT_EQ(header(seen[0], "User-Agent"), "QuorlAI-macOS/1.0");
    EXPECT_FALSE(header(seen[0], "x-client-platform"));
    const auto token = header(seen[1], "x-csrf-token");
    ASSERT_TRUE(token);
    EXPECT_EQ(header(seen[2], "x-csrf-token"), token);
    EXPECT_FALSE(header(seen[3], "x-csrf-token"));
}

TEST_F(APIClientTest, RetriesOnceAfterACsrfRejection) {
    // Leaves a token in the client, which the rotation on the server then makes stale.
    resend();
    hook("POST", "/__test/rotate-csrf");
    clearRequests();
    APIRequest request = client->makeRequest("/api/auth/resend-otp", "POST", nlohmann::json{{"email", "a@b.c"}});
    // Shows that the repeat is built from the caller's own request and keeps its headers.
    request.request.setRawHeader("x-probe", "kept");
    EXPECT_NO_THROW(run(client->send<MessageResponse>(request)));
    const auto seen = requests();
    // The rejected POST, the fetch of a new token, and the repeat.
    ASSERT_EQ(seen.size(), 3u) << seen.dump();
    EXPECT_EQ(seen[0]["path"], "/api/auth/resend-otp");
    EXPECT_EQ(seen[1]["path"], "/api/csrf-token");
    EXPECT_EQ(header(seen[2], "x-probe"), "kept");
    EXPECT_NE(header(seen[2], "x-csrf-token"), header(seen[0], "x-csrf-token"));

    // A second rejection is not retried again: it reaches the caller as a 403.
    hook("POST", "/__test/respond-next",
         {{"method", "POST"}, {"path", "/api/auth/resend-otp"}, {"status", 403}, {"body", R"({"error":"EBADCSRFTOKEN"})"}});
    // The first queued reply uses up the one retry and this one answers it. Its own text, csrf
    // again, shows that the caller gets the second rejection.
    hook("POST", "/__test/respond-next",
         {{"method", "POST"}, {"path", "/api/auth/resend-otp"}, {"status", 403}, {"body", R"({"message":"csrf again"})"}});
    try {
        resend();
        ADD_FAILURE();
    } catch (const APIError& error) {
        EXPECT_EQ(error.status(), 403);
        EXPECT_EQ(error.serverMessage(), "csrf again");
    }
}

TEST_F(APIClientTest, GetsAreNeverRetriedOrGivenAToken) {
    hook("POST", "/__test/respond-next",
         {{"method", "GET"}, {"path", "/api/auth/me"}, {"status", 403}, {"body", R"({"message":"csrf"})"}});
    clearRequests();
    try {
        run(client->send<MessageResponse>(client->makeRequest("/api/auth/me", "GET")));
        ADD_FAILURE();
    } catch (const APIError& error) {
        EXPECT_EQ(error.kind(), APIError::Kind::serverError);
        EXPECT_EQ(error.status(), 403);
    }
    // A single request means neither a token fetch nor a repeat took place.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(APIClientTest, CsrfTokenFromAnErrorReplyAndEmptyTokens) {
    hook("POST", "/__test/respond-next",
         {{"method", "GET"}, {"path", "/api/csrf-token"}, {"status", 500}, {"body", R"({"csrfToken":"from-error"})"}});
    // The token is taken from the body whatever the status: here it comes with a 500.
    EXPECT_EQ(run(client->csrfToken()), std::optional<QString>("from-error"));

    // Without this the cached token would be returned and the reply queued next would not be asked
    // for.
    client->clearCsrfToken();
    hook("POST", "/__test/respond-next",
         {{"method", "GET"}, {"path", "/api/csrf-token"}, {"status", 200}, {"body", R"({"csrfToken":""})"}});
    EXPECT_FALSE(run(client->csrfToken()));
    // Nothing was cached, so the next state-changing request fetches again and succeeds.
    clearRequests();
    resend();
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["path"], "/api/csrf-token");
}

TEST_F(APIClientTest, UnreachableServiceIsANetworkError) {
    // No service is expected to answer on this port, so the connection itself fails.
    APIClient offline("http://127.0.0.1:1", cookies);
    try {
        run(offline.send<MessageResponse>(offline.makeRequest("/api/auth/logout", "POST")));
        ADD_FAILURE();
    } catch (const APIError& error) {
        EXPECT_EQ(error.kind(), APIError::Kind::networkError);
        EXPECT_TRUE(error.message().startsWith("Network error: "));
    }
    // A failed token fetch gives no value and does not throw, unlike send.
    EXPECT_FALSE(run(offline.csrfToken()));
}

TEST_F(APIClientTest, RawGetReturnsAnyStatus) {
    // An error status is returned as a value here, where send would throw an APIError.
    const auto [status, body] = run(client->getResponse("/api/nothing-here"));
    EXPECT_EQ(status, 404);
    EXPECT_FALSE(body.isEmpty());
    hook("POST", "/__test/respond-next", {{"method", "GET"}, {"path", "/api/x"}, {"status", 500}, {"body", "boom"}});
    EXPECT_EQ(run(client->getResponse("/api/x")), std::pair(500, QByteArray("boom")));
}

TEST_F(APIClientTest, DoesNotFollowARedirectToAnotherOrigin) {
    // A second server has its own port, which makes it another origin.
    test::DevServer other;
    ASSERT_TRUE(other.isRunning());
    const QString target = other.baseUrl() + "/api/auth/me";
    // The target is percent-encoded so that it stays one value inside the query.
    auto request = client->makeRequest("/__test/redirect?to=" + QUrl::toPercentEncoding(target), "GET");
    request.request.setRawHeader("x-csrf-token", "must-not-travel");
    try {
        run(client->send<MessageResponse>(request));
        ADD_FAILURE() << "a redirect is no success";
    } catch (const APIError&) {
    }
    // The exception alone would not show that the other server was left alone; its log does.
    EXPECT_FALSE(other.log().contains("/api/auth/me"));
}

TEST_F(APIClientTest, SavesSessionCookiesAfterEachReplyWhilePersistenceIsOn) {
    resend();
    EXPECT_TRUE(storedItem().contains("__csrf"));

    {
        // The session cookies are cleared while their lock is held, and the block releases it
        // before the next request.
        std::lock_guard lock(sessionCookieLock());
        SessionCookies::clear(cookies);
    }
    EXPECT_TRUE(storedItem().isEmpty());
    // This reply could fill the store again, but clearing also turned saving off.
    resend();
    EXPECT_TRUE(storedItem().isEmpty()) << "no request saves cookies after a sign-out";
}

TEST_F(APIClientTest, CancellingAbortsTheRequest) {
    CancellationSource source;
    // Cancelled before the request is made, so the result does not depend on timing.
    source.cancel();
    EXPECT_THROW(run(client->send<MessageResponse>(client->makeRequest("/api/auth/me", "GET"), source.token())),
                 CancelledError);
}

TEST_F(APIClientTest, AGetGoesOutWhileTheThreadThatAskedStaysBusy) {
    // The view that asks for its data often goes on building on the same turn; the request travels
    // meanwhile. Waiting on the service's log keeps this thread out of its event loop.
    auto reply = client->getResponse("/api/auth/me");
    EXPECT_FALSE(server.waitForLog(QRegularExpression("GET /api/auth/me \\d+"), 5000).isEmpty())
        << "the request waited for the event loop";
    // Only now does this thread wait for the reply, which the service has already logged.
    EXPECT_EQ(run(std::move(reply)).first, 401);
}
