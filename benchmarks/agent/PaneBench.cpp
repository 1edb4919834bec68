// The coding screens: a reply streamed into a session pane whose transcript already holds 500 items
// (prompts, replies, tool cards, edit cards with their diffs), per appended token, with the pane's
// resident memory; and the project file tree of a 20,000-file project, from creation to its first rows.
#include "PaneFixture.h"
#include "Resident.h"
#include "agent/config/ProjectTrustStore.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentService.h"
#include "agent/session/AgentSession.h"
#include "api/APIClient.h"
#include "app/AppState.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/agent/WorkspaceTreeView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <malloc.h>

using namespace quorlai;

namespace {

// A unified diff of a few hunks, as an edit card shows it.
QString diffText(int n) {
    QString text = QStringLiteral("--- a/src/file%1.cpp\n+++ b/src/file%1.cpp\n").arg(n);
    for (int hunk = 0; hunk < 3; ++hunk) {
        text += QStringLiteral("@@ -%1,6 +%1,7 @@\n").arg(hunk * 40 + 1);
        text += QStringLiteral(" int value = compute(%1);\n-    return value;\n+    if (value < 0)\n+        return 0;\n"
                               "+    return value;\n }\n")
                    .arg(n);
    }
    return text;
}

// 500 items in turns of four: a prompt, a reply with Markdown, a read card with output, an edit card
// whose output is its diff.
void fillTimeline(AgentSession& session, int items) {
    for (int i = 0; i < items; ++i) {
        const QString id = QStringLiteral("item-%1").arg(i);
        switch (i % 4) {
        case 0:
            session.conversation().upsertTimelineItem(
                id, AgentTimelineItem{AgentTimelineItem::UserPrompt{
                        id, QStringLiteral("Fix the failing check in module %1").arg(i)}});
            break;
        case 1:
            session.conversation().upsertTimelineItem(
                id,
                AgentTimelineItem{AgentTimelineItem::AssistantText{
                    id,
                    QStringLiteral("I read **module %1** and found the fault: the value is not checked "
                                   "before use.\n\n- read the file\n- add the check\n\n`compute()` stays.")
                        .arg(i),
                    false}});
            break;
        case 2:
            session.conversation().upsertTimelineItem(
                id, AgentTimelineItem{ToolInvocation{id,
                                                     QStringLiteral("read_file"),
                                                     QStringLiteral("{\"path\":\"src/file%1.cpp\"}").arg(i),
                                                     ToolInvocation::Status::succeeded,
                                                     QStringLiteral("Read 40 lines"),
                                                     QString(1500, QLatin1Char('a' + char(i % 26))),
                                                     {},
                                                     {}}});
            break;
        default:
            session.conversation().upsertTimelineItem(
                id, AgentTimelineItem{ToolInvocation{id,
                                                     QStringLiteral("edit_file"),
                                                     QStringLiteral("{\"path\":\"src/file%1.cpp\"}").arg(i),
                                                     ToolInvocation::Status::succeeded,
                                                     QStringLiteral("Edited src/file%1.cpp").arg(i),
                                                     diffText(i),
                                                     QUuid::createUuid(),
                                                     {}}});
            break;
        }
    }
}

// One streamed token: the reply row's text grows by a word and the pane lays out again.
void BM_PaneStreamingTokenInto500Items(benchmark::State& state) {
    malloc_trim(0);
    const long before = residentKilobytes();
    PaneFixture fixture;
    AgentSession& session = *fixture.session;
    fillTimeline(session, 500);
    AgentSessionPane pane(fixture.state, session, WorkspaceScope(fixture.temp.path()), nullptr, nullptr);
    pane.resize(1200, 800);
    pane.show();
    settle();
    settle();
    malloc_trim(0);
    const long withPane = residentKilobytes();

    const QString id = QStringLiteral("streaming");
    QString text;
    int tokens = 0;
    for (auto _ : state) {
        text += (tokens % 12 == 11) ? QStringLiteral("word.\n\n") : QStringLiteral("word ");
        ++tokens;
        session.conversation().upsertTimelineItem(
            id, AgentTimelineItem{AgentTimelineItem::AssistantText{id, text, true}});
        settle();
    }
    state.counters["pane_rss_mb"] = double(withPane - before) / 1024.0;
    state.counters["reply_chars"] = double(text.size());
}
BENCHMARK(BM_PaneStreamingTokenInto500Items)->Unit(benchmark::kMicrosecond)->Iterations(400);

// The stock model and view on a folder, timed the same way: from creation until the first rows are
// painted.
double stockFirstRowsMs(const QString& folder) {
    QElapsedTimer timer;
    timer.start();
    QFileSystemModel model;
    QTreeView view;
    view.setModel(&model);
    view.setRootIndex(model.setRootPath(folder));
    view.resize(280, 800);
    view.show();
    while (model.rowCount(view.rootIndex()) == 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    view.viewport()->repaint();
    return double(timer.nsecsElapsed()) / 1e6;
}

// A project of 20,000 files: flat in its root (arg 0), or 100 folders of 200 files (arg 1). Timed
// from the tree's creation until its first rows are on screen; all_rows_ms is until every row is in.
// The stock QFileSystemModel in a QTreeView is timed alternately on the same folder (stock_ms, ratio).
void BM_FileTreeFirstRowsOf20000Files(benchmark::State& state) {
    QTemporaryDir project;
    const bool nested = state.range(0) == 1;
    for (int i = 0; i < 20000; ++i) {
        const QString folder = nested ? QStringLiteral("dir%1/").arg(i / 200, 3, 10, QLatin1Char('0')) : QString();
        if (nested && i % 200 == 0)
            QDir(project.path()).mkpath(folder);
        QFile file(QDir(project.path()).filePath(folder + QStringLiteral("file%1.txt").arg(i)));
        if (file.open(QIODevice::WriteOnly))
            file.write("x\n");
    }
    std::vector<double> ours;
    std::vector<double> stock;
    for (auto _ : state) {
        stock.push_back(stockFirstRowsMs(project.path()));
        QElapsedTimer timer;
        timer.start();
        WorkspaceTreeView tree(WorkspaceScope(project.path()), [](const QString&) {});
        tree.resize(280, 800);
        tree.show();
        while (tree.isLoading() || tree.tree()->topLevelItemCount() == 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Drawn now, before later batches come in at the event loop's next passes.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        tree.tree()->viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.counters["first_rows"] = double(tree.tree()->topLevelItemCount());
        while (tree.hasPendingRows())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        settle();
        state.counters["all_rows_ms"] = double(timer.nsecsElapsed()) / 1e6;
        state.counters["root_rows"] = double(tree.tree()->topLevelItemCount());
    }
    std::sort(ours.begin(), ours.end());
    std::sort(stock.begin(), stock.end());
    state.counters["ours_ms"] = ours[ours.size() / 2];
    state.counters["stock_ms"] = stock[stock.size() / 2];
    state.counters["ratio"] = ours[ours.size() / 2] / stock[stock.size() / 2];
}
BENCHMARK(BM_FileTreeFirstRowsOf20000Files)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
