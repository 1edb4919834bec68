/*
 * Checks how the client turns a finished HTTP exchange into a decoded value or an APIError, and
 * how build settings become an AppConfig. Bodies and statuses are handed straight to
 * handleResponse and isCsrfFailure, so these tests need no server. A small Probe record stands for
 * a decoded type, and http() supplies a valid response with a chosen status. The configuration
 * tests call AppConfig::compute with explicit settings and fallbacks, which keeps them independent
 * of the machine they run on.
 */
#include "api/APIClient.h"
#include "api/AppConfig.h"
#include "api/CookieStore.h"

#include <gtest/gtest.h>

using namespace quorlai;

namespace {

// A record with one optional field, so that an empty object decodes. An absent or null message
// leaves it empty, while anything but an object throws DecodingError, which the tests expect to
// see wrapped in an APIError.
struct Probe {
    std::optional<std::string> message;
    static Probe fromJson(const nlohmann::json& json) {
        if (!json.is_object())
            throw DecodingError("Expected to decode Dictionary but found another type.");
        Probe probe;
        if (auto it = json.find("message"); it != json.end() && !it->is_null())
            probe.message = it->get<std::string>();
        return probe;
    }
};

struct StatusCase {
    int status;
    const char* body;
    APIError::Kind kind;
    const char* text;
};

// The leading true marks the response as a real HTTP one. With false there, handleResponse reports
// invalidResponse whatever the body says.
APIResponse http(int status) { return APIResponse{true, status, QUrl("http://127.0.0.1/")}; }

} // namespace

TEST(ResponseHandling, MapsStatusesToErrors) {
    // 503, 429 and 401 have fixed texts that ignore the body. Other failures use "message" first,
    // then "error". A message that is present but empty still wins, hence the text ending in a
    // colon and a space. An object with neither field gives "Unknown error". When the body is
    // empty or can't be decoded, the status range decides: "Client error" for 4xx and "Server
    // error" for 5xx. Statuses outside both ranges, such as 304, ignore even a readable message.
    const std::vector<StatusCase> cases = {
        {503, R"({"message":"down"})", APIError::Kind::maintenanceMode, "Service is temporarily unavailable for maintenance"},
        {429, "", APIError::Kind::rateLimited, "Too many requests. Please wait and try again."},
        {401, R"({"message":"x"})", APIError::Kind::unauthorized, "Unauthorized. Please log in again."},
        {404, R"({"message":"Missing","error":"nf"})", APIError::Kind::serverError, "Server error (404): Missing"},
        {422, R"({"error":"Bad field"})", APIError::Kind::serverError, "Server error (422): Bad field"},
        {400, R"({"message":"","error":"e"})", APIError::Kind::serverError, "Server error (400): "},
        {400, "{}", APIError::Kind::serverError, "Server error (400): Unknown error"},
        {400, "", APIError::Kind::serverError, "Server error (400): Client error"},
        {403, "<html>nope</html>", APIError::Kind::serverError, "Server error (403): Client error"},
        {403, R"({"message":"Forbidden"})", APIError::Kind::serverError, "Server error (403): Forbidden"},
        {500, R"({"error":{"code":1}})", APIError::Kind::serverError, "Server error (500): Server error"},
        {502, R"([1,2])", APIError::Kind::serverError, "Server error (502): Server error"},
        {500, R"({"message":5})", APIError::Kind::serverError, "Server error (500): Server error"},
        {304, R"({"message":"moved"})", APIError::Kind::serverError, "Server error (304): Unknown error"},
        {300, "", APIError::Kind::serverError, "Server error (300): Unknown error"},
        {600, "", APIError::Kind::serverError, "Server error (600): Unknown error"},
    };
    // Declared before the client, which is constructed from it, so that it is destroyed after it.
    CookieStore cookies;
    APIClient client(QStringLiteral("http://127.0.0.1:1"), cookies);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        try {
            client.handleResponse<Probe>(QByteArray(c.body), http(c.status));
            ADD_FAILURE() << "no error";
        } catch (const APIError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.text));
            // The status is compared only for this kind; the other kinds are fully identified by
            // kind and text.
            if (c.kind == APIError::Kind::serverError) {
                EXPECT_EQ(error.status(), c.status);
            }
        }
    }
}

TEST(ResponseHandling, DecodesSuccessfulBodies) {
    CookieStore cookies;
    APIClient client(QStringLiteral("http://127.0.0.1:1"), cookies);
    EXPECT_EQ(client.handleResponse<Probe>(R"({"message":"hi"})", http(200)).message, "hi");
    // An empty body reads as an empty object: a record of optional fields decodes, a list does not.
    EXPECT_FALSE(client.handleResponse<Probe>(QByteArray(), http(204)).message);
    // 299 is the last status that counts as success, so the body is still decoded.
    EXPECT_TRUE(client.handleResponse<std::vector<Probe>>("[{}]", http(299)).size() == 1);
    // The empty body is read as {}, which is no list, so decoding fails even though the status is
    // a success.
    try {
        client.handleResponse<std::vector<Probe>>(QByteArray(), http(204));
        ADD_FAILURE();
    } catch (const APIError& error) {
        EXPECT_EQ(error.kind(), APIError::Kind::decodingError);
    }
    try {
        client.handleResponse<Probe>("[1]", http(200));
        ADD_FAILURE();
    } catch (const APIError& error) {
        EXPECT_EQ(error.kind(), APIError::Kind::decodingError);
        EXPECT_TRUE(error.message().startsWith("Failed to decode response: "));
    }
    // A body of blanks is not empty, so it is not read as "{}".
    EXPECT_THROW(client.handleResponse<Probe>("  ", http(200)), APIError);
    try {
        // The body is valid for Probe, which shows that the flag is checked before any decoding is
        // tried.
        client.handleResponse<Probe>(R"({"message":"x"})", APIResponse{false, 0, {}});
        ADD_FAILURE();
    } catch (const APIError& error) {
        EXPECT_EQ(error.kind(), APIError::Kind::invalidResponse);
        EXPECT_EQ(error.message(), "Invalid response from server");
    }
}

// A rejection needs a real HTTP response, status 403 and the letters csrf somewhere in the body,
// in any case. EBADCSRFTOKEN matches because it contains them.
TEST(ResponseHandling, RecognisesCsrfRejections) {
    EXPECT_TRUE(APIClient::isCsrfFailure(R"({"error":"EBADCSRFTOKEN"})", http(403)));
    EXPECT_TRUE(APIClient::isCsrfFailure("Invalid CsRf token", http(403)));
    EXPECT_FALSE(APIClient::isCsrfFailure("forbidden", http(403)));
    EXPECT_FALSE(APIClient::isCsrfFailure("csrf", http(401)));
    // The body must also be valid UTF-8: these seven bytes contain csrf but end in two invalid
    // ones, so they don't match.
    EXPECT_FALSE(APIClient::isCsrfFailure(QByteArray("csrf \xff\xfe", 7), http(403)));
    EXPECT_FALSE(APIClient::isCsrfFailure("csrf", APIResponse{false, 403, {}}));
}

// Only the network error carries a detail from its caller, placed after a fixed prefix; the other
// texts are constant.
TEST(ResponseHandling, ErrorTextsOfTheRemainingCases) {
    EXPECT_EQ(APIError::invalidURL().message(), "Invalid URL");
    EXPECT_EQ(APIError::noData().message(), "No data received");
    EXPECT_EQ(APIError::timeout().message(), "Request timed out. Please try again.");
    EXPECT_EQ(APIError::networkError("Connection refused").message(), "Network error: Connection refused");
}

TEST(AppConfig, ReadsBuildValuesWithFallbacks) {
    const QString localApi = "http://127.0.0.1:8787";
    const QString localWeb = "http://127.0.0.1:8788";
    // Wraps compute with the two local fallback addresses, so that each check below states only
    // the setting it is about. The bundle name has a default because only the first check varies
    // it.
    auto compute = [&](std::optional<QVariantMap> info, QString bundle = "com.example.app") {
        return AppConfig::compute(info, bundle, localApi, localWeb);
    };
    // With no settings at all, each field takes its fallback: the local environment, both local
    // addresses, an empty token and the built-in bundle identifier in place of the empty one.
    auto missing = compute(std::nullopt, QString());
    EXPECT_EQ(missing.environment, AppConfig::Environment::local);
    EXPECT_EQ(missing.apiBaseURL, localApi);
    EXPECT_EQ(missing.webBaseURL, localWeb);
    EXPECT_EQ(missing.analyticsToken, "");
    EXPECT_EQ(missing.bundleIdentifier, "com.quorlai.macos");

    // Values that are not strings are treated as absent, not converted: true must not become the
    // address "true", nor 1.5 a token.
    auto nonStrings = compute(QVariantMap{{"AppEnvironment", 3}, {"AppBaseURL", true}, {"QuorlAIAnalyticsToken", 1.5}});
    EXPECT_EQ(nonStrings.environment, AppConfig::Environment::local);
    EXPECT_EQ(nonStrings.apiBaseURL, localApi);
    EXPECT_EQ(nonStrings.analyticsToken, "");

    struct EnvCase {
        const char* raw;
        AppConfig::Environment expected;
    };
    // The name is trimmed and compared without regard to case, but has to match in full.
    // "production" is not "prod", and an unknown name falls back to local.
    for (const auto& c : std::vector<EnvCase>{{" dev ", AppConfig::Environment::dev},
                                              {"Dev", AppConfig::Environment::dev},
                                              {"PROD\n", AppConfig::Environment::prod},
                                              {"production", AppConfig::Environment::local},
                                              {"", AppConfig::Environment::local}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(compute(QVariantMap{{"AppEnvironment", QString(c.raw)}}).environment, c.expected);
    }

    struct UrlCase {
        const char* raw;
        QString expected;
    };
    // After trimming, exactly one trailing slash is removed, so "//" leaves one behind and a lone
    // "/" becomes empty without triggering the fallback. A value that is itself an unexpanded
    // $(...) placeholder counts as unset, but one inside a longer address is kept. Letter case is
    // left alone.
    for (const auto& c : std::vector<UrlCase>{{"  https://api.example.com/\n", "https://api.example.com"},
                                              {"https://api.example.com//", "https://api.example.com/"},
                                              {"$(APP_BASE_URL)", localApi},
                                              {"https://x.example/$(A)", "https://x.example/$(A)"},
                                              {"/", ""},
                                              {"HTTP://Api.Example.com/v1", "HTTP://Api.Example.com/v1"}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(compute(QVariantMap{{"AppBaseURL", QString(c.raw)}}).apiBaseURL, c.expected);
    }
    EXPECT_EQ(compute(QVariantMap{{"AppWebURL", "$(X)"}}).webBaseURL, localWeb);
    // The token has no fallback address to turn to, so a blank or unexpanded value becomes an
    // empty string. Otherwise it is only trimmed.
    EXPECT_EQ(compute(QVariantMap{{"QuorlAIAnalyticsToken", "   "}}).analyticsToken, "");
    EXPECT_EQ(compute(QVariantMap{{"QuorlAIAnalyticsToken", "$(TOKEN)"}}).analyticsToken, "");
    EXPECT_EQ(compute(QVariantMap{{"QuorlAIAnalyticsToken", " abc "}}).analyticsToken, "abc");
}
