#include "app/AnalyticsService.h"
#include "app/ProductAnalyticsClient.h"
#include "app/ProductAnalyticsDestination.h"
#include "support/DevServer.h"
#include "support/ServiceHooks.h"
#include "support/Wait.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorlai;
using nlohmann::json;

namespace {

// The analytics service over the real client, sending to the stand-in service.
class ProductAnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isRunning()) << "the stand-in service did not start"; }

    QUrl endpoint() const { return QUrl(server.baseUrl() + QStringLiteral("/analytics/events")); }
    // Keeps its own share of the destination, so a test can look at the client behind the service
    // or flush it directly.
    std::unique_ptr<AnalyticsService> make() {
        destination = std::make_shared<ProductAnalyticsDestination>(endpoint());
        return std::make_unique<AnalyticsService>(defaults, QStringLiteral("project-token"), destination);
    }
    // What the stand-in service has accepted, oldest first.
    json recorded() { return hooks.call("GET", "/__test/analytics")["events"]; }
    static std::vector<std::string> names(const json& events) {
        std::vector<std::string> result;
        for (const json& e : events)
            result.push_back(e["event"]);
        return result;
    }

    // The order of the members matters: the hooks need the server, and the settings file lies in
    // the folder, which must exist before the settings and be removed after them.
    test::DevServer server;
    test::ServiceHooks hooks{server};
    QTemporaryDir folder;
    QSettings defaults{folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat};
    std::shared_ptr<ProductAnalyticsDestination> destination;
};

} // namespace

TEST_F(ProductAnalyticsTest, WithoutConsentNothingLeavesTheApp) {
    auto service = make();
    service->start();
    service->track(AnalyticsEvent::chatShared());
    service->flushAtQuit();
    // Without consent the client is not even created, so there is nothing that could queue or
    // send.
    EXPECT_EQ(destination->instance(), nullptr);
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(hooks.requests("POST", "/analytics/events").empty());
}

TEST_F(ProductAnalyticsTest, WithConsentEventsArriveWithTheSuperPropertiesAtQuit) {
    auto service = make();
    // Consent comes before start(), so the app_opened event that start() tracks is kept and
    // becomes the first event of the batch.
    service->setConsent(true);
    service->start();
    service->identify(QStringLiteral("user-7"));
    service->track(AnalyticsEvent::modelSelected(QStringLiteral("gpt"), QStringLiteral("chat")));
    // Nothing is sent before the interval or a flush.
    EXPECT_TRUE(hooks.requests("POST", "/analytics/events").empty());
    // Waits for the delivery as well, which is why the accepted events can be read on the next
    // line.
    service->flushAtQuit();

    const json events = recorded();
    ASSERT_EQ(names(events), (std::vector<std::string>{"app_opened", "model_selected"}));
    // One batch carried both, with the project token.
    EXPECT_EQ(hooks.requests("POST", "/analytics/events").size(), 1u);
    for (const json& e : events) {
        EXPECT_EQ(e["token"], "project-token");
        EXPECT_EQ(e["properties"]["platform"], ProductAnalyticsDestination::platformName.toStdString());
        EXPECT_EQ(e["properties"]["environment"], "local");
        EXPECT_TRUE(e["properties"]["time"].is_number_integer());
    }
    // Launch comes before the user is known; the later event belongs to the identified user.
    EXPECT_NE(events[0]["properties"]["distinct_id"], "user-7");
    EXPECT_EQ(events[1]["properties"]["distinct_id"], "user-7");
    EXPECT_EQ(events[1]["properties"]["model"], "gpt");
    EXPECT_EQ(events[1]["properties"]["surface"], "chat");
}

TEST_F(ProductAnalyticsTest, SignOutSendsSignedOutAndLaterEventsAreAnonymous) {
    auto service = make();
    service->setConsent(true, QStringLiteral("user-7"));
    service->signedOut();
    ASSERT_NE(destination->instance(), nullptr);
    // Nobody calls flush here: signing out sends its event by itself. Waiting for it puts
    // signed_out with the service before the next event is tracked.
    destination->instance()->waitForDelivery(std::chrono::seconds(10));
    service->track(AnalyticsEvent::agentRunFinished(QStringLiteral("succeeded"), 4, 6, 2, 1500));
    service->flushAtQuit();

    const json events = recorded();
    ASSERT_EQ(names(events), (std::vector<std::string>{"signed_out", "agent_run_finished"}));
    EXPECT_EQ(events[0]["properties"]["distinct_id"], "user-7");
    // Signing out also drops the identity, so the later event carries another id than user-7.
    EXPECT_NE(events[1]["properties"]["distinct_id"], "user-7");
    EXPECT_EQ(events[1]["properties"]["duration_ms"], 1500);
    EXPECT_EQ(events[1]["properties"]["step_count"], 4);
}

TEST_F(ProductAnalyticsTest, WithdrawalDropsWhatWasQueued) {
    auto service = make();
    service->setConsent(true);
    service->track(AnalyticsEvent::chatShared());
    service->setConsent(false);
    service->track(AnalyticsEvent::chatShared());
    // Goes past the service straight to the destination, so an event that had survived the
    // withdrawal would be sent now.
    destination->flush();
    destination->waitForDelivery(std::chrono::seconds(5));
    EXPECT_TRUE(hooks.requests("POST", "/analytics/events").empty());

    service->setConsent(true);
    service->track(AnalyticsEvent::emailVerified());
    service->flushAtQuit();
    // Neither chatShared event turns up after consent is given again: the queued one was
    // discarded, not held back, and the one tracked without consent was never queued.
    EXPECT_EQ(names(recorded()), std::vector<std::string>{"email_verified"});
}

// A batch the service refused goes again on the interval, ahead of what was tracked meanwhile: one batch
// is under way at a time, so the events arrive in the order they were tracked. The interval is timed only
// while events wait.
TEST_F(ProductAnalyticsTest, TheClientSendsOnItsIntervalAndRetriesAfterAServiceFailure) {
    // An interval of 20 milliseconds, so the retry comes by itself soon after the refusal.
    ProductAnalyticsClient client(ProductAnalyticsClient::Options{
        QStringLiteral("project-token"), {{"platform", "linux"}}, endpoint(), std::chrono::milliseconds(20)});
    QSignalSpy sends(&client, &ProductAnalyticsClient::sendFinished);
    EXPECT_FALSE(client.isFlushScheduled()) << "nothing waits, nothing is timed";
    // The next batch is answered with 503, so the client must keep its events.
    hooks.respondNext("POST", "/analytics/events", 503, R"({"message":"busy"})");
    client.track(QStringLiteral("first"), {{"n", 1.5}});
    EXPECT_TRUE(client.isFlushScheduled());
    client.flush();
    client.track(QStringLiteral("second"), {});
    client.flush();
    // The second flush starts nothing while the first batch is under way. Only "second" counts as
    // queued, because "first" has left the queue with its batch.
    EXPECT_EQ(client.sendsInFlight(), 1);
    EXPECT_EQ(client.queuedCount(), 1u);

    // Both conditions are needed: the queue is also empty while a batch is being sent, and a
    // refused batch goes back into the queue.
    ASSERT_TRUE(test::waitUntil([&] { return client.queuedCount() == 0 && client.sendsInFlight() == 0; }));
    // The first send carried "first" and failed; the second carried both events and succeeded.
    ASSERT_EQ(sends.size(), 2);
    EXPECT_FALSE(sends[0][0].toBool());
    EXPECT_TRUE(sends[1][0].toBool());
    const json events = recorded();
    ASSERT_EQ(names(events), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(events[0]["properties"]["n"], 1.5);
    // The refused request counts here, although its event was not recorded until the retry.
    EXPECT_EQ(hooks.requests("POST", "/analytics/events").size(), 2u);
    EXPECT_FALSE(client.isFlushScheduled()) << "all delivered: the timer rests";
}

TEST(ProductAnalyticsClientTest, SendsOnlyOverHttpsOrToThisMachine) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"https://analytics.example.com/track", true},
        {"http://127.0.0.1:8787/analytics/events", true},
        {"http://localhost:8787/analytics/events", true},
        {"http://[::1]:8787/a", true},
        {"http://analytics.example.com/track", false},
        {"ftp://analytics.example.com/", false},
        {"not a url", false},
    };
    for (const auto& [url, accepted] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(ProductAnalyticsClient::isAcceptedEndpoint(QUrl(QString::fromLatin1(url))), accepted);
    }
}
