#include "CloudFixture.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"

#include <QCoro/QCoroSignal>

namespace quorlai::test {
namespace {

using State = CloudAvailability::State;

TEST(CloudAvailabilityClassify, VerdictByStatusAndBody) {
    struct Case {
        int status;
        QByteArray body;
        State expected;
    };
    // A 200 is judged by its body: an object means available, an array unavailable, and a page or
    // nothing gives no verdict. 401 and 403 count as available, 404, 405 and 501 as unavailable,
    // and 429, 500 and 503 leave the question open.
    const std::vector<Case> cases = {
        {200, R"({"data":[]})", State::available}, {401, "{}", State::available},
        {403, R"({"error":"x"})", State::available}, {200, "[]", State::unavailable},
        {200, "<html>portal</html>", State::unknown}, {200, "", State::unknown},
        {404, "{}", State::unavailable},           {405, "", State::unavailable},
        {501, "x", State::unavailable},            {500, "{}", State::unknown},
        {429, "{}", State::unknown},               {503, "{}", State::unknown},
    };
    for (const auto& [status, body, expected] : cases)
        EXPECT_EQ(CloudAvailability::classify(status, body), expected) << status << " " << body.toStdString();
}

class CloudAvailabilityTest : public CloudServiceTest {
protected:
    void SetUp() override {
        // Has to run first, because the probe below is built from the client.
        CloudServiceTest::SetUp();
        probe = std::make_unique<CloudAvailability>(
            *client, navigation, [this](CancellationToken cancel) -> QCoro::Task<std::pair<int, QByteArray>> {
                // Counted before the request is sent, so failed and dropped requests count too.
                ++fetches;
                co_return co_await client->getResponse(QStringLiteral("/api/agent/cloud/runs?limit=1"),
                                                       std::move(cancel));
            });
    }
    CloudAvailability& availability() { return *probe; }

    int fetches = 0;
    CloudNavigation navigation;
    // Made once the fixture has its client.
    std::unique_ptr<CloudAvailability> probe;
};

TEST_F(CloudAvailabilityTest, ProbesOnceUntilForced) {
    // The delay keeps the first probe running when the second refresh comes, so both calls share
    // one request and the count stays at 1.
    hooks.call("POST", "/__test/delay-next", {{"path", "/api/agent/cloud/runs"}, {"delayMs", 300}});
    auto first = availability().refresh(false);
    auto second = availability().refresh(false);
    run(std::move(first));
    run(std::move(second));
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(availability().state(), State::available);
    // The state is known by now, so an unforced refresh sends nothing.
    run(availability().refresh(false));
    EXPECT_EQ(fetches, 1);

    // A forced refresh while one runs makes its own request afterwards; no verdict keeps the known state.
    hooks.respondNext("GET", "/api/agent/cloud/runs", 500, "{}");
    // Both calls pass true, so each gets its own request and the count goes from 1 to 3. The 500
    // prepared above answers one of them.
    auto unforced = availability().refresh(true);
    auto forced = availability().refresh(true);
    run(std::move(unforced));
    run(std::move(forced));
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(availability().state(), State::available);

    // Unlike the 500 before, a 404 is a verdict and replaces the known state.
    hooks.respondNext("GET", "/api/agent/cloud/runs", 404, "{}");
    run(availability().refresh(true));
    EXPECT_EQ(availability().state(), State::unavailable);
}

TEST_F(CloudAvailabilityTest, ResetDropsTheRunningProbe) {
    // Set to true first, so the check below shows that the reset itself leaves the cloud view.
    navigation.setShowingCloud(true);
    hooks.call("POST", "/__test/delay-next", {{"path", "/api/agent/cloud/runs"}, {"delayMs", 2000}});
    auto probing = availability().refresh(false);
    availability().reset();
    // The dropped probe is still run to its end, to show that its late answer does not change the
    // state after the reset.
    run(std::move(probing));
    EXPECT_EQ(availability().state(), State::unknown);
    EXPECT_FALSE(navigation.isShowingCloud());
    // The next probe is a new one and settles.
    run(availability().refresh(false));
    EXPECT_EQ(availability().state(), State::available);
}

} // namespace
} // namespace quorlai::test
