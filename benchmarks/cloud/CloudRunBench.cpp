// A long cloud run followed on its screen: 3,000 events folded by the run's view model and shown by the
// run detail screen, offscreen, with the event loop run after every batch as the live stream does. The
// figure is the GUI thread's whole time for the run, from the first event to the last row laid out.
#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "app/AppState.h"
#include "cloud/CloudNavigation.h"
#include "cloud/CloudRunViewModel.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"
#include "ui/cloud/CloudRunDetailView.h"
#include "ui/cloud/CloudTimelineRow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <cstdio>

using namespace quorlai;

namespace {

void settle() {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
}

JSONValue object(JSONValue::Object fields) { return JSONValue(std::move(fields)); }
JSONValue text(const QString& value) { return JSONValue(value); }

// A working run: replies, tool calls answered by their results, usage after each turn, now and then a
// new plan and an approval that is answered.
RunEvent eventAt(qint64 seq) {
    RunEvent event;
    event.seq = seq;
    event.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    const qint64 turn = seq / 8;
    const QString call = QStringLiteral("call-%1").arg(turn);
    switch (seq % 8) {
    case 0:
        event.type = QStringLiteral("assistant");
        event.payload = object({{QStringLiteral("text"),
                                 text(QStringLiteral("Step %1: reading the module and checking its callers before "
                                                     "the change.")
                                          .arg(turn))}});
        break;
    case 1:
    case 3:
        event.type = QStringLiteral("tool_call");
        event.payload = object({{QStringLiteral("id"), text(call + QString::number(seq % 8))},
                                {QStringLiteral("name"), text(QStringLiteral("bash"))},
                                {QStringLiteral("summary"), text(QStringLiteral("grep -rn compute src/"))}});
        break;
    case 2:
    case 4:
        event.type = QStringLiteral("tool_result");
        event.payload = object({{QStringLiteral("id"), text(call + QString::number(seq % 8 - 1))},
                                {QStringLiteral("summary"), text(QStringLiteral("12 matches"))},
                                {QStringLiteral("content"), text(QStringLiteral("src/a.cpp:12: compute(1)\n").repeated(12))}});
        break;
    case 5:
        event.type = QStringLiteral("usage");
        event.payload = object({{QStringLiteral("modelCredits"), JSONValue(double(turn) * 0.1)},
                                {QStringLiteral("computeCredits"), JSONValue(double(turn) * 0.05)},
                                {QStringLiteral("totalCredits"), JSONValue(double(turn) * 0.15)}});
        break;
    case 6:
        if (turn % 10 == 0) {
            event.type = QStringLiteral("plan");
            JSONValue::Array tasks;
            for (int i = 0; i < 5; ++i)
                tasks.push_back(object({{QStringLiteral("title"), text(QStringLiteral("Task %1").arg(i))},
                                        {QStringLiteral("status"),
                                         text(i < turn % 5 ? QStringLiteral("completed") : QStringLiteral("pending"))}}));
            event.payload = object({{QStringLiteral("tasks"), JSONValue(std::move(tasks))}});
        } else {
            event.type = QStringLiteral("assistant");
            event.payload = object({{QStringLiteral("text"), text(QStringLiteral("The callers agree; editing."))}});
        }
        break;
    default:
        event.type = QStringLiteral("user_message");
        event.payload = object({{QStringLiteral("content"), text(QStringLiteral("Keep going."))}});
        break;
    }
    return event;
}

// Arguments: events, and how many the stream hands over at once.
void BM_FollowLongRun(benchmark::State& state) {
    const qint64 count = state.range(0);
    const qint64 batch = state.range(1);
    CookieStore cookies;
    APIClient api(QStringLiteral("http://127.0.0.1:9"), cookies);
    CloudService service(api);
    CloudRunWatcher watcher(service);
    CloudNavigation navigation;
    AppState store{AppStateServices{}};
    double total = 0;
    for (auto _ : state) {
        CloudRunDetailView view(QStringLiteral("run-bench"), store, {service, watcher, navigation, {}});
        view.resize(900, 700);
        view.show();
        // Nothing is asked of a service: the events come from here.
        view.model().stopFollowing();
        settle();
        std::vector<RunEvent> first{eventAt(0)};
        first.front().type = QStringLiteral("status");
        first.front().payload = object({{QStringLiteral("status"), text(QStringLiteral("running"))}});
        view.model().ingest(first);
        settle();
        QElapsedTimer timer;
        timer.start();
        for (qint64 seq = 1; seq <= count; seq += batch) {
            std::vector<RunEvent> events;
            for (qint64 i = seq; i < std::min(seq + batch, count + 1); ++i)
                events.push_back(eventAt(i));
            view.model().ingest(std::move(events));
            settle();
        }
        // The screen builds at its next frame: the run is shown once the newest entry's row is laid out.
        const QString newest = QStringLiteral("timelineRow-") + view.model().timeline().items.back().id();
        while (!view.findChild<CloudTimelineRow*>(newest)) {
            if (timer.elapsed() > 60000) {
                state.SkipWithError("the newest entry was never shown");
                return;
            }
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        settle();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["gui_s"] = benchmark::Counter(total / double(state.iterations()));
    std::printf("%lld events, %lld per batch: %.2f s of GUI time\n", static_cast<long long>(count),
                static_cast<long long>(batch), total / double(state.iterations()));
}
BENCHMARK(BM_FollowLongRun)
    ->Args({1800, 1})
    ->Args({3000, 1})
    ->Args({3000, 50})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
