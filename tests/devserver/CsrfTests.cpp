/*
 * Drives the dev server over loopback HTTP to pin down its CSRF check: a state-changing request
 * passes only when its __csrf cookie and its x-csrf-token header belong together. Each test gets a
 * fresh server and a Browser from the fixture. Browser::send adds the kept cookies and the cached
 * token, while sendRaw sends just the headers a test builds, so mismatched pairs can be tried. The
 * last test writes its request to a plain socket, because the HTTP client would add headers of its
 * own.
 */
#include "TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace devserver::test {
namespace {

const Json kRejection{{"error", "EBADCSRFTOKEN"}, {"message", "invalid csrf token"}};

class Csrf : public ::testing::Test {
protected:
    TestServer server;
    // Must stay below server: members are built in order of declaration, and this one needs the
    // port the server was given.
    Browser browser{server.port()};
};

TEST_F(Csrf, StateChangingRequestsNeedTheTokenOfTheirCookie) {
    // A second client with its own cookie supplies a token that is valid in itself but belongs to
    // another cookie.
    Browser other(server.port());
    other.fetchCsrfToken();
    browser.fetchCsrfToken();
    const std::string cookie = browser.cookies["__csrf"];
    const struct {
        const char* what;
        std::string cookie;
        std::string token;
    } cases[] = {
        {"nothing", "", ""},
        {"cookie without token", cookie, ""},
        {"token without cookie", "", browser.csrfToken},
        {"another caller's token", cookie, other.csrfToken},
        {"the cookie as token", cookie, cookie},
    };
    for (const auto& c : cases) {
        for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
            SCOPED_TRACE(std::string(c.what) + " " + method);
            Headers headers;
            // An empty field leaves its header out altogether instead of sending it without a
            // value.
            if (!c.cookie.empty())
                headers.emplace_back("Cookie", "__csrf=" + c.cookie);
            if (!c.token.empty())
                headers.emplace_back("x-csrf-token", c.token);
            // Checked before routing, so an unknown path is refused the same way.
            for (const char* path : {"/api/auth/logout", "/api/unknown"}) {
                // The replies still pass through the browser's cookie map, so the loop works from
                // the cookie copied beforehand.
                const Answer answer = browser.sendRaw(method, path, "{}", headers);
                EXPECT_EQ(answer.status, 403);
                EXPECT_EQ(answer.json, kRejection);
            }
        }
    }
    // The same cookies and tokens pass once they are paired properly, so the refusals above came
    // from the pairing alone.
    EXPECT_EQ(browser.send("POST", "/api/auth/logout").status, 200);
    EXPECT_EQ(other.send("POST", "/api/auth/logout").status, 200);
    // Reads are never checked.
    EXPECT_EQ(Browser(server.port()).get("/api/auth/me").status, 401);
}

TEST_F(Csrf, TokenEndpointKeepsAValidCookie) {
    const Answer first = browser.get("/api/csrf-token");
    ASSERT_EQ(first.setCookies.size(), 1u);
    EXPECT_TRUE(first.setCookies[0].starts_with("__csrf="));
    EXPECT_TRUE(first.setCookies[0].ends_with("; Path=/; HttpOnly; SameSite=Lax"));
    const std::string cookie = browser.cookies["__csrf"];

    const Answer second = browser.get("/api/csrf-token");
    EXPECT_EQ(browser.cookies["__csrf"], cookie);
    EXPECT_EQ(second.json["csrfToken"], first.json["csrfToken"]);

    // The next fetch sends this value, and only a new Set-Cookie in the answer can replace it in
    // the map.
    browser.cookies["__csrf"] = "forged";
    const Answer fresh = browser.get("/api/csrf-token");
    EXPECT_NE(browser.cookies["__csrf"], "forged");
    EXPECT_NE(fresh.json["csrfToken"], first.json["csrfToken"]);
}

TEST_F(Csrf, RotationRejectsOldTokensUntilTheNextFetch) {
    browser.fetchCsrfToken();
    ASSERT_EQ(browser.send("POST", "/api/auth/logout").status, 200);
    ASSERT_EQ(browser.send("POST", "/__test/rotate-csrf").status, 200);

    // send() fetches a token only when none is cached, so this request still carries the one from
    // before the rotation.
    const Answer rejected = browser.send("POST", "/api/auth/logout");
    EXPECT_EQ(rejected.status, 403);
    EXPECT_EQ(rejected.json, kRejection);
    // As the app retries: a new token, fetched even while the stale cookie is still sent.
    browser.fetchCsrfToken();
    EXPECT_EQ(browser.send("POST", "/api/auth/logout").status, 200);
}

// Qt sends a body-less custom-verb request without Content-Length; it must be answered at once,
// not after the server gave up waiting for a body.
TEST_F(Csrf, BodylessRequestWithoutLengthIsServed) {
    browser.fetchCsrfToken();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Limits each recv to three seconds. A server that waits for a body then leaves the reply
    // empty and fails the test instead of hanging it.
    timeval deadline{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "POST /api/auth/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: __csrf=" + browser.cookies["__csrf"] +
        "\r\nx-csrf-token: " + browser.csrfToken + "\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    std::string reply;
    char buffer[1024];
    // Ends when the server closes the connection (0) or the timeout strikes (-1); what arrived
    // before either is kept.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, std::size_t(n));
    ::close(fd);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    EXPECT_NE(reply.find("\"Logged out\""), std::string::npos) << reply;
}

} // namespace
} // namespace devserver::test
