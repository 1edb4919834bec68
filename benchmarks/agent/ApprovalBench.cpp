// The approval of a long write: from the request to the sheet on screen, and from "Show Full Diff" to
// the whole diff's view on screen, for writes of 16,000 and 1,000,000 lines. The sheet shows a capped
// preview and the view lays out only the lines on screen, so neither grows with the write.
#include "agent/tools/AgentTool.h"
#include "ui/agent/AgentApprovalSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace quorlai;

namespace {

QString createDiff(int lines) {
    QString text = QStringLiteral("Create big.txt (%1 lines)\n\n--- a/big.txt\n+++ b/big.txt\n@@ -0,0 +1,%2 @@\n")
                       .arg(lines + 1)
                       .arg(lines);
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("+line %1 of the generated file\n").arg(i);
    return text;
}

void BM_ApprovalOfALongWrite(benchmark::State& state) {
    const ApprovalRequest request = ApprovalRequest::writeFile(QStringLiteral("big.txt"), createDiff(int(state.range(0))));
    QWidget window;
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();
    double fullMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        AgentApprovalSheet sheet(request, {}, &window);
        sheet.open();
        QApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        sheet.findChild<QAbstractButton*>(QStringLiteral("approvalShowFull"))->click();
        QApplication::processEvents();
        fullMs = double(timer.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(sheet.findChild<QDialog*>(QStringLiteral("approvalFullDetail")));
    }
    state.counters["full_view_ms"] = fullMs;
}
BENCHMARK(BM_ApprovalOfALongWrite)->Arg(16000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
