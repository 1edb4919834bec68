// The session's own work per model turn (the service excluded), its memory with a 500-item
// timeline, and the archive save of 50 sessions.
#include "agent/config/ProjectTrustStore.h"
#include "agent/history/CodingSessionArchive.h"
#include "agent/session/AgentSession.h"
#include "agent/session/AgentSystemPrompt.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fstream>
#include <string>

using namespace quorlai;

namespace {

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct Fixture {
    QTemporaryDir temp;
    AgentService service{QStringLiteral("http://127.0.0.1:9")};
    ProjectTrustStore trust{QDir(temp.path()).filePath(QStringLiteral("trust.json"))};

    std::unique_ptr<AgentSession> session() {
        return std::make_unique<AgentSession>(QUuid::createUuid(), &service, ToolRegistry::standard(true),
                                              WorkspaceScope(temp.path()), QStringLiteral("Session 1"), nullptr,
                                              ProjectConfigLoader(), &trust, true, temp.path(),
                                              AgentSession::Defaults{});
    }
};

// A realistic timeline: prompt, streamed reply, two tool rows with output, per turn.
void fillTimeline(AgentSession& session, int items) {
    const QString output(2000, QLatin1Char('x'));
    for (int i = 0; i < items; ++i) {
        const QString id = QStringLiteral("item-%1").arg(i);
        if (i % 4 == 0)
            session.upsertTimelineItem(id, AgentTimelineItem{AgentTimelineItem::UserPrompt{id, QStringLiteral("Do the next thing")}});
        else if (i % 4 == 1)
            session.upsertTimelineItem(id, AgentTimelineItem{AgentTimelineItem::AssistantText{id, output.left(600), false}});
        else
            session.upsertTimelineItem(id, AgentTimelineItem{ToolInvocation{id, QStringLiteral("read_file"),
                                                                             QStringLiteral("{\"path\":\"a.txt\"}"),
                                                                             ToolInvocation::Status::succeeded,
                                                                             QStringLiteral("Read 40 lines"), output, {}, {}}});
    }
}

// What one turn costs the session besides the service: the request (whole transcript and tool
// schemas, encoded), 40 streamed text updates of the reply row, two tool rows written twice each.
void BM_SessionTurnOverhead(benchmark::State& state) {
    Fixture fixture;
    auto session = fixture.session();
    fillTimeline(*session, 500);
    std::vector<AgentMessage> transcript;
    for (int i = 0; i < 60; ++i)
        transcript.push_back(AgentMessage{i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                          QString(800, QLatin1Char('m')), std::nullopt, std::nullopt});
    const ToolRegistry tools = ToolRegistry::standard(true);
    for (auto _ : state) {
        AgentTurnRequest request;
        request.conversationId = 1;
        request.model = QStringLiteral("m");
        request.messages = transcript;
        request.tools = tools.schemas();
        request.toolChoice = QStringLiteral("auto");
        request.systemPrompt = agentSystemPrompt(QStringLiteral("project"), true, true);
        benchmark::DoNotOptimize(encodeTurnRequest(request));
        const QString id = QStringLiteral("assistant-turn");
        QString text;
        for (int piece = 0; piece < 40; ++piece) {
            text += QStringLiteral("token ");
            session->upsertTimelineItem(id, AgentTimelineItem{AgentTimelineItem::AssistantText{id, text, true}});
        }
        for (int call = 0; call < 2; ++call) {
            const QString callId = QStringLiteral("call-%1").arg(call);
            ToolInvocation row{callId, QStringLiteral("grep"), QStringLiteral("{}"), ToolInvocation::Status::running, {}, {}, {}, {}};
            session->upsertTimelineItem(callId, AgentTimelineItem{row});
            row.status = ToolInvocation::Status::succeeded;
            row.output = QStringLiteral("result");
            session->upsertTimelineItem(callId, AgentTimelineItem{row});
        }
    }
}
BENCHMARK(BM_SessionTurnOverhead)->Unit(benchmark::kMicrosecond);

void BM_SessionMemoryWith500Items(benchmark::State& state) {
    Fixture fixture;
    long added = 0;
    for (auto _ : state) {
        const long before = residentKilobytes();
        auto session = fixture.session();
        fillTimeline(*session, 500);
        added = std::max(added, residentKilobytes() - before);
        benchmark::DoNotOptimize(session->timeline().size());
    }
    state.counters["rss_kb"] = double(added);
}
BENCHMARK(BM_SessionMemoryWith500Items)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ArchiveSaveOf50Sessions(benchmark::State& state) {
    Fixture fixture;
    CodingSessionArchiveContents contents;
    for (int i = 0; i < 50; ++i) {
        auto session = fixture.session();
        fillTimeline(*session, 40);
        contents.sessions.append(*session->makeSnapshot());
    }
    CodingSessionArchive archive(QDir(fixture.temp.path()).filePath(QStringLiteral("coding-sessions.json")));
    for (auto _ : state)
        archive.save(contents);
}
BENCHMARK(BM_ArchiveSaveOf50Sessions)->Unit(benchmark::kMillisecond);

} // namespace
