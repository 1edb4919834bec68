// The session's own work per model turn (the service excluded), its memory with a 500-item
// timeline, and the archive save of 50 sessions.
#include "Resident.h"
#include "agent/config/ProjectTrustStore.h"
#include "agent/history/CodingSessionArchive.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/AgentSystemPrompt.h"
#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "base/Launch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fstream>
#include <malloc.h>
#include <string>

using namespace quorlai;

namespace {

// Members are built in declaration order and each initializer uses earlier ones: the client needs
// the cookies, the service the client, the trust store the temporary folder's path. Sessions are
// handed pointers into this object, so it has to outlive them; the benchmarks declare it first.
struct Fixture {
    QTemporaryDir temp;
    CookieStore cookies;
    APIClient client{QStringLiteral("http://127.0.0.1:9"), cookies};
    AgentService service{&client};
    ProjectTrustStore trust{QDir(temp.path()).filePath(QStringLiteral("trust.json"))};
    SnapshotStoreRegistry snapshotStores;

    // Each call gives a session with a fresh UUID, while the service, trust store, snapshot
    // registry and folder are the same for every session of one fixture.
    std::unique_ptr<AgentSession> session() {
        return std::make_unique<AgentSession>(QUuid::createUuid(), &service, ToolRegistry::standard(true),
                                              WorkspaceScope(temp.path()), QStringLiteral("Session 1"),
                                              nullptr, ProjectConfigLoader(), &trust, snapshotStores, true,
                                              temp.path(), AgentSession::Defaults{});
    }
};

// A realistic timeline: prompt, streamed reply, two tool rows with output, per turn.
void fillTimeline(AgentSession& session, int items) {
    for (int i = 0; i < items; ++i) {
        // Each row its own text, as real outputs are (shared copies would hide their memory).
        const QString output(2000, QLatin1Char('a' + char(i % 26)));
        const QString id = QStringLiteral("item-%1").arg(i);
        // Out of every four items one is a prompt, one a reply and two are tool rows, so 500 items
        // make 125 prompts, 125 replies of 600 characters and 250 tool rows of 2,000 characters
        // each.
        if (i % 4 == 0)
            session.conversation().upsertTimelineItem(id, AgentTimelineItem{AgentTimelineItem::UserPrompt{
                                                              id, QStringLiteral("Do the next thing")}});
        else if (i % 4 == 1)
            session.conversation().upsertTimelineItem(
                id, AgentTimelineItem{AgentTimelineItem::AssistantText{id, output.left(600), false}});
        else
            session.conversation().upsertTimelineItem(
                id, AgentTimelineItem{ToolInvocation{id,
                                                     QStringLiteral("read_file"),
                                                     QStringLiteral("{\"path\":\"a.txt\"}"),
                                                     ToolInvocation::Status::succeeded,
                                                     QStringLiteral("Read 40 lines"),
                                                     output,
                                                     {},
                                                     {}}});
    }
}

// What one turn costs the session besides the service: the request (whole transcript and tool
// schemas, encoded), 40 streamed text updates of the reply row, two tool rows written twice each.
void BM_SessionTurnOverhead(benchmark::State& state) {
    Fixture fixture;
    auto session = fixture.session();
    fillTimeline(*session, 500);
    std::vector<AgentMessage> transcript;
    // Even indexes are the user's, so the conversation opens with a user message; 60 messages of
    // 800 characters make 48,000 characters to encode per request.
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
        // This id and the two call ids are the same in each iteration, so later iterations write
        // to the rows of the first one instead of naming new ones, and the timeline stays near its
        // 500 items.
        const QString id = QStringLiteral("assistant-turn");
        QString text;
        for (int piece = 0; piece < 40; ++piece) {
            // Every update carries the whole text so far, not the new piece alone: 6 characters at
            // first, 240 at the fortieth.
            text += QStringLiteral("token ");
            session->conversation().upsertTimelineItem(
                id, AgentTimelineItem{AgentTimelineItem::AssistantText{id, text, true}});
        }
        for (int call = 0; call < 2; ++call) {
            const QString callId = QStringLiteral("call-%1").arg(call);
            ToolInvocation row{callId, QStringLiteral("grep"), QStringLiteral("{}"), ToolInvocation::Status::running, {}, {}, {}, {}};
            session->conversation().upsertTimelineItem(callId, AgentTimelineItem{row});
            // The timeline item was built from a copy of the row, so this changes only the local
            // one; the second write under the same id is what brings the result in.
            row.status = ToolInvocation::Status::succeeded;
            row.output = QStringLiteral("result");
            session->conversation().upsertTimelineItem(callId, AgentTimelineItem{row});
        }
    }
}
BENCHMARK(BM_SessionTurnOverhead)->Unit(benchmark::kMicrosecond);

// A service that answers at once on loopback: the CSRF token, and agent turns that call a tool
// the session does not have (answered at once, no tool work) until the run's last turn, which
// replies with text.
class InstantService : public QObject {
public:
    explicit InstantService(int turnsPerRun) : m_turnsPerRun(turnsPerRun) {
        // Port 0 lets the system pick a free port, which is why baseURL() asks the server for it.
        // The server lives on the benchmark's thread, so it answers only while that thread runs
        // its event loop.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void restartRun() { m_turn = 0; }

private:
    // Collects a request over as many reads as it takes and answers once it is whole. With the
    // blank line found at byte 200 and a content length of 5,000, nothing is sent before 5,204
    // bytes are there.
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // Stays 0 for a request without the header, such as a plain GET, which is then complete at
        // its blank line.
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        // The method alone chooses the answer: GET gets the token, anything else counts as a model
        // turn. It must be read before the buffer is emptied for the connection's next request.
        const bool token = buffer.startsWith("GET");
        buffer.clear();
        QByteArray body;
        QByteArray type = "application/json";
        if (token) {
            body = R"({"csrfToken":"t"})";
        } else {
            type = "text/event-stream";
            // With 20 turns per run, requests 1 to 19 get a tool call with ids c1 to c19, and
            // request 20 gets the text and sets the count back for the next run.
            const bool last = ++m_turn >= m_turnsPerRun;
            if (last) {
                m_turn = 0;
                body = "data: {\"type\":\"text\",\"delta\":\"Done.\"}\n\n";
            } else {
                body = "data: {\"type\":\"tool_calls\",\"toolCalls\":[{\"id\":\"c" + QByteArray::number(m_turn) +
                       "\",\"name\":\"no_such_tool\",\"arguments\":\"{}\"}]}\n\n";
            }
            body += "data: {\"type\":\"done\"}\n\n";
        }
        // The exact body length tells the client where the reply ends, since the connection stays
        // open for further requests.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body);
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    int m_turnsPerRun;
    int m_turn = 0;
};

// The condition is tested before any events are processed, so one that already holds returns at
// once. Client and server both depend on this thread's event loop; a blocking wait here would stop
// the reply being waited for.
template <typename Done> void spinUntil(Done done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// The loop's own cost per model turn: a run of 20 turns against a service that answers at once,
// less 20 bare turns of the same service through AgentService alone. The project folder is the home
// folder, which takes no checkpoints, so the run-start snapshot is left out too.
void BM_SessionLoopOverheadPerTurn(benchmark::State& state) {
    constexpr int turns = 20;
    QTemporaryDir temp;
    // The variable belongs to the whole process, so the old value is put back at the end for the
    // benchmarks that follow.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", temp.path().toUtf8());
    InstantService instant(turns);
    CookieStore cookies;
    APIClient client(instant.baseURL(), cookies);
    AgentService service(&client);
    ProjectTrustStore trust(QDir(temp.path()).filePath(QStringLiteral("trust.json")));
    SnapshotStoreRegistry snapshotStores;
    AgentSession session(QUuid::createUuid(), &service, ToolRegistry::standard(true),
                         WorkspaceScope(temp.path()), QStringLiteral("Session 1"), nullptr,
                         ProjectConfigLoader(temp.path() + "/.quorlai"), &trust, snapshotStores, true,
                         temp.path(), AgentSession::Defaults{});
    // Sends the turns one after another, each drained to its end before the next starts, and
    // returns the total in nanoseconds. The messages are the transcript as the finished run left
    // it, so this must be called after the run and before the session is reset.
    const auto bareTurns = [&] {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < turns; ++i) {
            AgentTurnRequest request;
            request.conversationId = 1;
            request.model = QStringLiteral("m");
            request.messages = session.conversation().transcript();
            bool done = false;
            // The lambda captures nothing and takes its values as parameters, because a coroutine
            // keeps its parameters in its own frame while captures would die with the temporary
            // lambda. The flag's address stays valid since the wait below ends before the flag
            // leaves its scope.
            launch([](AgentService* s, AgentTurnRequest r, bool* flag) -> QCoro::Task<> {
                AgentEventStream stream = s->stream(std::move(r));
                while (co_await stream.next(CancellationToken())) {
                }
                *flag = true;
            }(&service, request, &done));
            spinUntil([&] { return done; });
        }
        return double(timer.nsecsElapsed());
    };
    double overhead = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        // Every run starts from a reset session and a turn count of 0, so that earlier runs
        // neither lengthen the transcript nor shift the turn that ends the run.
        session.reset();
        instant.restartRun();
        QElapsedTimer timer;
        timer.start();
        session.send(QStringLiteral("Go"), 1, QStringLiteral("m"), WorkspaceScope(temp.path()));
        spinUntil([&] { return !session.runner().isRunning(); });
        const double run = double(timer.nsecsElapsed());
        instant.restartRun();
        const double bare = bareTurns();
        // For example, a run of 30 ms against 10 ms of bare turns adds 20 ms / 20 = 1 ms, shown as
        // 1,000 us per turn. The iteration time set below is the run's full 1.5 ms per turn,
        // service included.
        overhead += (run - bare) / turns;
        ++runs;
        state.SetIterationTime(run / 1e9 / turns);
    }
    state.counters["overhead_us_per_turn"] = overhead / double(std::max<std::int64_t>(runs, 1)) / 1000.0;
    qputenv("HOME", oldHome);
}
// Manual time keeps the bare turns, which also run inside the loop, out of the reported time.
BENCHMARK(BM_SessionLoopOverheadPerTurn)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// Heap in use by a session with a 500-item timeline (glibc's count of allocated bytes: resident
// size hides what the allocator kept from earlier benchmarks).
void BM_SessionMemoryWith500Items(benchmark::State& state) {
    Fixture fixture;
    double added = 0;
    for (auto _ : state) {
        // Read after the fixture exists and before the session does, so only the session and its
        // timeline are counted.
        const std::size_t before = mallinfo2().uordblks;
        auto session = fixture.session();
        fillTimeline(*session, 500);
        // Both counts become doubles before the subtraction: a drop in heap use then gives a
        // negative number, which the maximum discards, where unsigned values would wrap to a huge
        // one.
        added = std::max(added, double(mallinfo2().uordblks) - double(before));
        benchmark::DoNotOptimize(session->conversation().timeline().size());
    }
    state.counters["heap_kb"] = added / 1024.0;
    state.counters["rss_kb"] = double(residentKilobytes());
}
BENCHMARK(BM_SessionMemoryWith500Items)->Unit(benchmark::kMillisecond)->Iterations(3);

// Only the save is timed; the sessions are built and turned into snapshots beforehand. Fifty
// sessions of 40 items hold 1,000 tool rows, about 2 million characters of output, and each
// iteration writes them to the same path.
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
