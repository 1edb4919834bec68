// An agent transcript of 1,000 tool calls: from the pane's creation until its first frame is drawn, the
// resident memory it adds, and a page step from the key to the frame, with the event loop running
// between steps for as long as a held key waits between presses. The reference is a QTextBrowser
// holding one line per call, created, shown and paged the same way in the same process; the two are
// timed alternately and each figure is reported with its ratio (ours / reference).
#include "agent/PaneFixture.h"
#include "agent/Resident.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentTimelineItem.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/agent/SessionTranscript.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <malloc.h>

using namespace quorlai;

namespace {

constexpr int calls = 1000;
constexpr int pageSteps = 20;

ToolInvocation callAt(int i) {
    return ToolInvocation{QStringLiteral("call-%1").arg(i),
                          i % 3 == 0 ? QStringLiteral("run_command") : QStringLiteral("read_file"),
                          QStringLiteral("{\"path\":\"src/module%1/file%2.cpp\"}").arg(i / 20).arg(i),
                          ToolInvocation::Status::succeeded,
                          std::nullopt,
                          QStringLiteral("line of output\n").repeated(40),
                          std::nullopt,
                          std::nullopt};
}

// Until what is due has run and the window's frame is drawn.
void drawn(QWidget* window) {
    settle();
    settle();
    window->repaint();
}

// A held key repeats about thirty times a second: between presses the event loop runs what is due.
void betweenPresses() {
    QEventLoop loop;
    QTimer::singleShot(33, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Measure {
    std::vector<double> openMs;
    std::vector<double> kilobytes;
    std::vector<double> stepMs;

    // Opens the view `open` makes, then pages up from its end.
    template <typename Open> void run(Open open) {
        malloc_trim(0);
        const long before = residentKilobytes();
        QElapsedTimer timer;
        timer.start();
        auto view = open();
        QWidget* window = view->window();
        drawn(window);
        openMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        malloc_trim(0);
        kilobytes.push_back(double(residentKilobytes() - before));
        QAbstractScrollArea* area = view->scrollArea();
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        drawn(window);
        for (int i = 0; i < pageSteps; ++i) {
            betweenPresses();
            timer.restart();
            QKeyEvent key(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
            QApplication::sendEvent(area, &key);
            QApplication::sendPostedEvents();
            area->viewport()->repaint();
            stepMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
};

struct OurTranscript {
    PaneFixture fixture;
    std::unique_ptr<AgentSessionPane> pane;
    OurTranscript() {
        for (int i = 0; i < calls; ++i) {
            const ToolInvocation call = callAt(i);
            fixture.session->conversation().upsertTimelineItem(call.id, AgentTimelineItem{call});
        }
    }
    QWidget* window() const { return pane.get(); }
    QAbstractScrollArea* scrollArea() const { return pane->transcript(); }
};

struct Reference {
    QTextBrowser browser;
    QWidget* window() { return &browser; }
    QAbstractScrollArea* scrollArea() { return &browser; }
};

void BM_TranscriptOf1000ToolCalls(benchmark::State& state) {
    Measure ours;
    Measure reference;
    for (auto _ : state) {
        reference.run([] {
            auto view = std::make_unique<Reference>();
            QString text;
            for (int i = 0; i < calls; ++i) {
                const ToolInvocation call = callAt(i);
                text += QStringLiteral("✓ Read ") + call.arguments + u'\n';
            }
            view->browser.setPlainText(text);
            view->browser.resize(1200, 800);
            view->browser.show();
            return view;
        });
        // The timeline is filled before the clock starts: what is timed is the pane opening it.
        auto transcript = std::make_unique<OurTranscript>();
        ours.run([&] {
            transcript->pane = std::make_unique<AgentSessionPane>(
                transcript->fixture.state, *transcript->fixture.session,
                WorkspaceScope(transcript->fixture.temp.path()), nullptr, nullptr);
            transcript->pane->resize(1200, 800);
            transcript->pane->show();
            return transcript.get();
        });
        state.SetIterationTime(ours.openMs.back() / 1e3);
    }
    const auto report = [&](const char* name, const std::vector<double>& a, const std::vector<double>& b) {
        const double ourMedian = median(a);
        const double referenceMedian = median(b);
        state.counters[std::string(name) + "_ours"] = ourMedian;
        state.counters[std::string(name) + "_reference"] = referenceMedian;
        state.counters[std::string(name) + "_ratio"] = referenceMedian > 0 ? ourMedian / referenceMedian : 0;
    };
    report("open_ms", ours.openMs, reference.openMs);
    report("rss_kb", ours.kilobytes, reference.kilobytes);
    report("step_ms", ours.stepMs, reference.stepMs);
    state.counters["step_ms_ours_max"] = *std::max_element(ours.stepMs.begin(), ours.stepMs.end());
    state.counters["step_ms_reference_max"] =
        *std::max_element(reference.stepMs.begin(), reference.stepMs.end());
    const auto overAFrame = [](const std::vector<double>& steps) {
        return double(std::count_if(steps.begin(), steps.end(), [](double ms) { return ms > 16.0; }));
    };
    state.counters["steps_over_16ms_ours"] = overAFrame(ours.stepMs);
    state.counters["steps_over_16ms_reference"] = overAFrame(reference.stepMs);
}
BENCHMARK(BM_TranscriptOf1000ToolCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
