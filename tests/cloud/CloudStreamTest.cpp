/*
 * Follows event streams of CloudService and checks both what the handler received and how the
 * stream ended. follow() collects events and keeps the exception, so that a broken stream can be
 * judged by its partial result and by its error. Replies are prepared beforehand, either as a
 * complete body through answerStream() or as a fault in the service's own stream through fault(),
 * and the next stream request meets them. A normal end leaves no error; a cut, an overlong line, a
 * silence, a refusal and a cancellation each leave their own.
 */
#include "CloudFixture.h"

#include "base/Launch.h"

#include <QStringList>
#include <QTest>
#include <QTimer>
#include <algorithm>

namespace quorlai::test {
namespace {

class CloudStreamTest : public CloudServiceTest {
protected:
    struct Outcome {
        QStringList types;
        std::exception_ptr error;
    };

    // Catches every exception rather than letting it end the test, because the events delivered
    // before a failure matter as much as the failure. Events are noted as "seq:type", for example
    // "4:plan".
    Outcome follow(const QString& runId, qint64 after = 0) {
        Outcome outcome;
        try {
            run(service->streamEvents(runId, after, [&](const RunEvent& event) {
                outcome.types << QStringLiteral("%1:%2").arg(event.seq).arg(event.type);
            }));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    // Prepares the reply to the next GET on this run's event path. The body comes in full, so the
    // client sees the end of the connection right after it.
    void answerStream(const QString& runId, int status, const std::string& body,
                      const std::string& contentType = "text/event-stream") {
        hooks.call("POST", "/__test/respond-next",
                   {{"method", "GET"},
                    {"path", "/api/agent/cloud/runs/" + runId.toStdString() + "/events"},
                    {"status", status},
                    {"body", body},
                    {"contentType", contentType}});
    }

    void fault(const nlohmann::json& body) { hooks.call("POST", "/__test/cloud/stream-fault", body); }
};

// Rethrowing is the way to get at the type behind an exception_ptr. A null pointer or an exception
// of another type gives nullopt, so a test can assert on the result without a further try block.
template <typename E> std::optional<E> errorAs(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

TEST_F(CloudStreamTest, ReadsDataLinesOnlyAndStopsAtTheEnd) {
    // Events 1, 2, 3 and 6 get through: the space after the colon is optional, leading blanks are
    // skipped, and \n, \r\n and a lone \r all end a line. Passed over without an error are
    // comments, other fields, empty data, text that is not JSON, an empty type, upper-case DATA
    // and an array. The end event stops reading and is not delivered itself, so 8 is not seen
    // although it is in the body.
    const std::string body = ": keep-alive\n"
                             "data: {\"seq\":1,\"type\":\"assistant\"}\n"
                             "data:{\"seq\":2,\"type\":\"assistant\"}\r\n"
                             "event: status\n"
                             "\t data: {\"seq\":3,\"type\":\"status\"}\n"
                             "data:\n"
                             "data: not json\n"
                             "data: {\"seq\":4,\"type\":\"\"}\n"
                             "DATA: {\"seq\":5,\"type\":\"assistant\"}\n"
                             "data: [1,2]\n"
                             "data: {\"seq\":6,\"type\":\"plan\"}\r"
                             "data: {\"type\":\"end\",\"seq\":7}\n"
                             "data: {\"seq\":8,\"type\":\"assistant\"}\n";
    answerStream("r1", 200, body, "text/event-stream; charset=utf-8");
    const Outcome outcome = follow("r1");
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.types, (QStringList{"1:assistant", "2:assistant", "3:status", "6:plan"}));
    const auto sent = hooks.requests("GET", "/api/agent/cloud/runs/r1/events");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["query"], "after=0");
    EXPECT_EQ(ServiceHooks::header(sent[0], "Accept"), "text/event-stream");
    EXPECT_FALSE(ServiceHooks::header(sent[0], "x-csrf-token"));
}

TEST_F(CloudStreamTest, RepliesThatAreNotStreams) {
    struct Case {
        int status;
        std::string contentType;
        std::optional<int> notAStream; // none: unauthorized
    };
    // A 401 is reported as unauthorized even with the stream content type. The last case shows
    // that success alone is not enough: status 200 with JSON is still notAStream, and the error
    // keeps the 200.
    const std::vector<Case> cases{
        {401, "text/event-stream", std::nullopt},
        {404, "text/event-stream", 404},
        {403, "application/json", 403},
        {200, "application/json", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        answerStream("r1", c.status, "{}", c.contentType);
        const Outcome outcome = follow("r1");
        EXPECT_TRUE(outcome.types.isEmpty());
        if (c.notAStream) {
            const auto end = errorAs<CloudService::StreamEnd>(outcome.error);
            ASSERT_TRUE(end);
            EXPECT_EQ(end->kind(), CloudService::StreamEnd::Kind::notAStream);
            EXPECT_EQ(end->status(), *c.notAStream);
        } else {
            const auto api = errorAs<APIError>(outcome.error);
            ASSERT_TRUE(api);
            EXPECT_EQ(api->kind(), APIError::Kind::unauthorized);
        }
    }
}

TEST_F(CloudStreamTest, ACutStreamKeepsWhatItDeliveredAndResumesAfterIt) {
    const CloudRun created = createRun();
    // The connection drops after three events without an end event, which is how the client tells
    // closedEarly from a finished stream.
    fault({{"cut", true}, {"cutAfter", 3}});
    const Outcome cut = follow(created.id);
    EXPECT_EQ(cut.types, (QStringList{"1:status", "2:status", "3:status"}));
    const auto end = errorAs<CloudService::StreamEnd>(cut.error);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind(), CloudService::StreamEnd::Kind::closedEarly);

    // Passing the last seq received resumes right behind it: after 3 comes 4, with no event
    // repeated or lost.
    const Outcome rest = follow(created.id, 3);
    EXPECT_FALSE(rest.error);
    ASSERT_FALSE(rest.types.isEmpty());
    EXPECT_EQ(rest.types.front(), "4:plan");
    EXPECT_EQ(rest.types.back(), "15:done");
}

TEST_F(CloudStreamTest, AnOverlongLineAndASilenceEndTheStream) {
    const CloudRun created = createRun();
    // One byte above the limit is enough to be refused.
    fault({{"longLine", CloudService::maxStreamLineBytes + 1}});
    const auto end = errorAs<CloudService::StreamEnd>(follow(created.id).error);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind(), CloudService::StreamEnd::Kind::lineTooLong);

    // Long enough that a slow first reply under load is not taken for the silence.
    service->setStreamIdleTimeout(std::chrono::milliseconds(1500));
    // The service sends two events and then keeps the connection open without sending more. No
    // close ever comes, so only the idle timeout can end this stream.
    fault({{"hold", true}, {"cutAfter", 2}});
    const Outcome silent = follow(created.id);
    EXPECT_EQ(silent.types, (QStringList{"1:status", "2:status"}));
    const auto api = errorAs<APIError>(silent.error);
    ASSERT_TRUE(api);
    EXPECT_EQ(api->kind(), APIError::Kind::timeout);
}

TEST_F(CloudStreamTest, CancellingEndsAStreamThatWaitsForBytes) {
    const CloudRun created = createRun();
    fault({{"hold", true}, {"cutAfter", 1}});
    CancellationSource cancel;
    QStringList types;
    std::exception_ptr error;
    bool done = false;
    // The lambda captures nothing and gets all it needs as parameters. Parameters are copied into
    // the coroutine frame, whereas captures would live in the temporary closure, which is gone
    // once this statement ends and the coroutine is still suspended.
    launch([](CloudService* s, QString id, CancellationToken token, QStringList* seen, std::exception_ptr* failure,
              bool* finished) -> QCoro::Task<> {
        CloudService::RunEventHandler handler = [seen](const RunEvent& event) { *seen << event.type; };
        try {
            co_await s->streamEvents(id, 0, std::move(handler), token);
        } catch (...) {
            *failure = std::current_exception();
        }
        *finished = true;
    }(service.get(), created.id, cancel.token(), &types, &error, &done));
    // Cancelling waits for the first event, so that it hits a stream which is open and idle and
    // not one that is still connecting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return types.size() == 1; }, kCloudTestWait));
    cancel.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kCloudTestWait));
    EXPECT_TRUE(errorAs<CancelledError>(error));
}

// A long backlog (a finished run opened again) arrives in one read; the screens still get the event loop
// between batches, and every event is delivered once, in order.
TEST_F(CloudStreamTest, ALongBacklogLetsTheEventLoopRunBetweenBatches) {
    const CloudRun created = createRun();
    std::string body;
    for (int seq = 1; seq <= 1000; ++seq)
        body += "data: {\"seq\":" + std::to_string(seq) + ",\"type\":\"assistant\"}\n";
    // The end event needs no seq of its own.
    body += "data: {\"type\":\"end\"}\n";
    answerStream(created.id, 200, body);
    std::vector<qint64> seen;
    std::optional<std::size_t> loopRanAt;
    run(service->streamEvents(created.id, 0, [&](const RunEvent& event) {
        // The timer is set from within the first event and can fire only when the stream gives
        // control back to the event loop. It then notes how many events had arrived, and that
        // number may not exceed one batch. Reading all 1000 without a pause would leave it at 1000
        // or unset.
        if (seen.empty())
            QTimer::singleShot(0, [&] { loopRanAt = seen.size(); });
        seen.push_back(event.seq);
    }));
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1000);
    ASSERT_TRUE(loopRanAt) << "the event loop never ran during the stream";
    EXPECT_LE(*loopRanAt, CloudService::maxEventBatch);
}

} // namespace
} // namespace quorlai::test
