/*
 * Checks the building blocks for asynchronous code: cancellation tokens, the serial queue,
 * launched tasks, background work and waiting for a signal. Most tests start coroutines and run
 * the event loop until they finish, then compare a log or a counter. Order matters in several of
 * them, so pauses are chosen to make overlapping or early work show in the result.
 */
#include "base/Background.h"
#include "base/CancellationToken.h"
#include "base/Error.h"
#include "base/Launch.h"
#include "base/NextEmission.h"
#include "base/SerialQueue.h"
#include "support/TestUtil.h"

#include <QCoro/QCoroTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quorlai;
using namespace std::chrono_literals;

TEST(Cancellation, CallbacksRunOnceAndCanBeRemoved) {
    CancellationSource source;
    const CancellationToken token = source.token();
    int first = 0, second = 0;
    token.onCancel([&] { ++first; });
    // The returned number is what removes this callback; the first one stays registered.
    const quint64 removed = token.onCancel([&] { ++second; });
    token.removeCallback(removed);
    EXPECT_FALSE(token.isCancelled());
    source.cancel();
    source.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // Registering after the fact runs at once.
    token.onCancel([&] { ++second; });
    EXPECT_EQ(second, 1);
    EXPECT_THROW(token.throwIfCancelled(), CancelledError);
    // A token without a source reports that it isn't cancelled.
    EXPECT_FALSE(CancellationToken().isCancelled());
}

namespace {

QCoro::Task<> step(SerialQueue& queue, QStringList& log, QString name, std::chrono::milliseconds pause) {
    // Held until the coroutine ends, so the pause below lies inside the locked part.
    auto lock = co_await queue.acquire();
    log << name + " start";
    QTimer timer;
    timer.start(pause);
    co_await timer;
    log << name + " end";
}

QCoro::Task<> all(SerialQueue& queue, QStringList& log) {
    // All three start before any is awaited, so they wait in the queue together. Were they to
    // overlap, b with its pause of 0 ms would end before a with 20 ms.
    auto a = step(queue, log, "a", 20ms);
    auto b = step(queue, log, "b", 0ms);
    auto c = step(queue, log, "c", 5ms);
    co_await std::move(a);
    co_await std::move(b);
    co_await std::move(c);
}

QCoro::Task<int> fails() {
    co_await QCoro::sleepFor(1ms);
    throw Error("It broke.");
}

} // namespace

TEST(SerialQueue, RunsOperationsOneAtATimeInArrivalOrder) {
    SerialQueue queue;
    QStringList log;
    test::run(all(queue, log));
    EXPECT_EQ(log, (QStringList{"a start", "a end", "b start", "b end", "c start", "c end"}));
    EXPECT_FALSE(queue.isBusy());

    // A failing operation releases the queue for the next one.
    EXPECT_THROW(test::run(queue.run([] { return fails(); })), Error);
    EXPECT_FALSE(queue.isBusy());
}

TEST(Launch, ReportsErrorsButNotCancellations) {
    QStringList reported;
    auto report = [&](const QString& message) { reported << message; };
    // These lambdas capture nothing: the lambda object is gone once the statement ends, while its
    // coroutine is still sleeping.
    launch([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        throw Error("Shown to the user.");
    }(), report);
    launch([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        throw CancelledError();
    }(), report);
    launch([]() -> QCoro::Task<> {
        // Thrown before any wait, so it is reported first although it is launched last. The
        // co_return after it makes the lambda a coroutine.
        throw std::runtime_error("plain");
        co_return;
    }(), report);
    // Long enough for both sleeps of 1 ms to end and their errors to be handled.
    test::run(QCoro::sleepFor(20ms));
    EXPECT_EQ(reported, (QStringList{"plain", "Shown to the user."}));
}

TEST(Background, RunsOffTheCallingThreadAndRethrows) {
    QThread* caller = QThread::currentThread();
    const bool elsewhere = test::run(runInBackground([caller] { return QThread::currentThread() != caller; }));
    EXPECT_TRUE(elsewhere);
    EXPECT_THROW(test::run(runInBackground([]() -> int { throw Error("no"); })), Error);
    // The lambda returns nothing here, unlike the one above, so this covers work without a result.
    EXPECT_THROW(test::run(runInBackground([] { throw Error("void"); })), Error);
}

namespace {

// Defined in a source file, so the moc output has to be included at the end of it.
class Beacon : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired(const QString& name);
};

QCoro::Task<QString> nameAfterNextFire(Beacon* beacon, int& resumes) {
    // The signal's arguments arrive as a tuple, which here has one element.
    const auto [name] = co_await nextEmission(beacon, &Beacon::fired);
    ++resumes;
    co_return name;
}

} // namespace

// A signal fired twice before the waiter runs resumes it once, with the first emission's arguments,
// and the second emission never reaches the finished coroutine.
TEST(NextEmission, ResumesOnceWithTheFirstEmission) {
    Beacon beacon;
    int resumes = 0;
    auto task = nameAfterNextFire(&beacon, resumes);
    Q_EMIT beacon.fired("first");
    Q_EMIT beacon.fired("second");
    EXPECT_EQ(resumes, 0) << "resumes from the event loop, not inside the emission";
    EXPECT_EQ(test::run(std::move(task)), "first");
    Q_EMIT beacon.fired("third");
    // Gives the third emission a chance to resume something, so that the count of 1 means it did
    // not.
    QCoreApplication::processEvents();
    EXPECT_EQ(resumes, 1);
}

#include "AsyncTest.moc"
