#include "SessionTestSupport.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <set>

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

namespace {

const QString notRun = QStringLiteral("Not run: the run was stopped before this call.");

std::vector<std::string> roles(const json& messages) {
    std::vector<std::string> result;
    for (const json& message : messages)
        result.push_back(message.value("role", std::string()));
    return result;
}

} // namespace

// The service has sent the calls and some text and falls silent; Stop closes the reply with what came.
TEST_F(AgentSessionTest, StopMidReplyKeepsItsCallsAndSendsNothingTwice) {
    script(json::array({json{{"events", json::array({callsEvent({{"a", "read_file", {{"path", "x.txt"}}},
                                                                 {"b", "list_directory", {{"path", "."}}}}),
                                                     textEvent("Partial")})},
                             {"holdAfter", 2}},
                        json::array({textEvent("fresh")})}));
    AgentSession* session = makeSession();
    send(session, "Go");
    ASSERT_TRUE(waitUntil([&] { return !items<AgentTimelineItem::AssistantText>(session).empty(); }))
        << "the partial reply arrives";
    session->runner().stop();
    const auto transcript = session->conversation().transcript();
    ASSERT_EQ(transcript.size(), 4u);
    EXPECT_EQ(transcript[1].role, "assistant");
    EXPECT_EQ(transcript[1].content, "Partial");
    ASSERT_TRUE(transcript[1].toolCalls.has_value());
    ASSERT_EQ(transcript[1].toolCalls->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(transcript[2 + i].content, notRun);
        EXPECT_EQ(transcript[2 + i].toolResult->toolCallId, (*transcript[1].toolCalls)[i].id);
    }
    EXPECT_FALSE(items<AgentTimelineItem::AssistantText>(session).front()->isStreaming);
    ASSERT_TRUE(waitUntil([&] { return !session->runner().isWindingDown(); })) << "the stopped run unwinds";

    send(session, "Next");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    const json sent = turns();
    ASSERT_EQ(sent.size(), 2u);
    // "Go" went out with the stopped request: only the answers and the new prompt are stored now.
    EXPECT_EQ(roles(sent[1]["persistMessages"]), (std::vector<std::string>{"tool", "tool", "user"}));
    EXPECT_EQ(sent[1]["persistMessages"][2]["content"], "Next");
    EXPECT_EQ(roles(sent[1]["messages"]),
              (std::vector<std::string>{"user", "assistant", "tool", "tool", "user"}));
}

TEST_F(AgentSessionTest, StopWhileAnApprovalIsShownDeclinesTheWaitingCall) {
    script(json::array({json::array({callsEvent(
        {{"r", "run_command", {{"command", "touch x.txt"}}}, {"r2", "read_file", {{"path", "x.txt"}}}})})}));
    AgentSession* session = makeSession();
    session->state().setPermissionMode(AgentPermissionMode::ask);
    send(session, "Go");
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }))
        << "the command is asked about";
    session->runner().stop();
    EXPECT_FALSE(session->approvals().pending());
    const auto tools = items<ToolInvocation>(session);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]->status, ToolInvocation::Status::denied);
    EXPECT_EQ(tools[0]->summary, "Declined by you");
    const auto& transcript = session->conversation().transcript();
    ASSERT_EQ(transcript.size(), 4u);
    EXPECT_EQ(transcript[2].content, "The user declined: running `touch x.txt`");
    EXPECT_EQ(transcript[3].content, notRun);
    ASSERT_FALSE(notices(session).empty());
    EXPECT_EQ(notices(session).back(), "Stopped.");
    EXPECT_FALSE(QFile::exists(project + "/x.txt"));
}

// Subagent calls run before the calls between them; after a Stop the answers still follow the calls.
TEST_F(AgentSessionTest, AnswersAfterAStopFollowTheCallOrder) {
    // Only the parent's reply is scripted: the subagents get the stand-in's own replies (read a file,
    // then report).
    script(json::array({json::array(
        {callsEvent({{"t1", "task", {{"description", "first"}, {"prompt", "read the notes"}}},
                     {"r", "run_command", {{"command", "sleep 30"}}},
                     {"t2", "task", {{"description", "second"}, {"prompt", "read the notes"}}}})})}));
    AgentSession* session = makeSession();
    session->state().setPermissionMode(AgentPermissionMode::fullAuto);
    send(session, "Split it");
    ASSERT_TRUE(waitUntil([&] {
        for (const auto* tool : items<ToolInvocation>(session))
            if (tool->name == "run_command" && tool->status == ToolInvocation::Status::running)
                return true;
        return false;
    })) << "both subagents have reported and the command runs";
    session->runner().stop();
    const auto& transcript = session->conversation().transcript();
    ASSERT_EQ(transcript.size(), 5u);
    const std::vector<QString> order{transcript[2].toolResult->toolCallId,
                                     transcript[3].toolResult->toolCallId,
                                     transcript[4].toolResult->toolCallId};
    EXPECT_EQ(order, (std::vector<QString>{"t1", "r", "t2"}));
    EXPECT_EQ(transcript[3].content, notRun);
    EXPECT_FALSE(transcript[2].toolResult->isError);
    EXPECT_FALSE(transcript[4].toolResult->isError);
}

TEST_F(AgentSessionTest, AWriteFinishingAsStopIsPressedStaysReviewable) {
    script(json::array({json::array({writeCall("w", "late.txt", "late\n")})}));
    AgentSession* session = makeSession();
    session->state().setPermissionMode(AgentPermissionMode::ask);
    send(session, "Write");
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }))
        << "the write is asked about";
    // Allowed, and stopped before the write has had a chance to run.
    session->approvals().decide(ApprovalDecision::allowOnce);
    session->runner().stop();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(project + "/late.txt"); })) << "the allowed write lands";
    ASSERT_TRUE(waitUntil([&] { return session->git().pendingEdits().size() == 1; }))
        << "its edit can be reviewed";
    EXPECT_EQ(session->git().pendingEdits()[0].path, "late.txt");
}

// A model may use the same call id in every reply; each call keeps its own row and card.
TEST_F(AgentSessionTest, LaterCallsWithAnEarlierIdKeepTheirOwnRows) {
    writeText(project + "/a.txt", "A\n");
    const json prompt = json::array({
        json::array({callsEvent({{"c1", "read_file", {{"path", "a.txt"}}},
                                 {"t1", "task", {{"description", "Look"}, {"prompt", "Look at a.txt"}}}})}),
        json::array({callsEvent({{"c1", "read_file", {{"path", "a.txt"}}}})}), // the subagent's step
        json::array({textEvent("sub done")}),
        json::array({textEvent("main done")}),
    });
    AgentSession* session = makeSession();
    for (const char* text : {"First", "Second"}) {
        script(prompt);
        send(session, text);
        ASSERT_TRUE(finished(session));
        ASSERT_EQ(session->status(), AgentRunStatus::succeeded);
    }
    const auto tools = items<ToolInvocation>(session);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0]->id, "c1");
    EXPECT_NE(tools[1]->id, tools[0]->id);
    const auto cards = items<SubagentRun>(session);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->id, "t1");
    EXPECT_NE(cards[1]->id, cards[0]->id);
    for (const auto* card : cards) {
        EXPECT_EQ(card->status, ToolInvocation::Status::succeeded);
        EXPECT_EQ(card->entries.size(), 2u); // the call and the report
    }
    // The model still reads its own ids.
    EXPECT_EQ(session->conversation().transcript()[7].toolResult->toolCallId, "c1");
    std::set<QString> ids;
    for (const auto& item : session->conversation().timeline())
        ids.insert(item.id());
    EXPECT_EQ(ids.size(), session->conversation().timeline().size()) << "every row has an id of its own";
}

TEST_F(AgentSessionTest, TheCreditBudgetIsCheckedBeforeEachStep) {
    json steps = json::array();
    for (int i = 0; i < 5; ++i)
        steps.push_back(
            json::array({callsEvent({{"c" + std::to_string(i), "list_directory", {{"path", "."}}}}),
                         {{"type", "usage"}, {"turnCost", 1.0}}}));
    script(steps);
    const auto used = [&] {
        auto [body, response] = run(client->sendRaw(client->makeRequest("/api/credits", "GET")));
        return json::parse(body.toStdString()).value("usedCredits", -1.0);
    };
    const double before = used();
    AgentSession* session = makeSession();
    ASSERT_FALSE(session->runner().setBudgetCredits(0.5).has_value());
    send(session, "Loop");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(turns().size(), 1u) << "one step, then the budget is spent";
    EXPECT_EQ(session->status(), AgentRunStatus::stopped) << "a pause, not a failure";
    EXPECT_EQ(notices(session).back(),
              "This run has used its budget of 0.5 credits (1.00 spent). Raise the budget "
              "to let it go on.");
    EXPECT_DOUBLE_EQ(used() - before, 1.0) << "the stand-in charged the one turn";

    // The stand-in refuses a turn over its budget too.
    script(json::array({json::array({textEvent("never")})}));
    AgentTurnRequest request;
    request.conversationId = 7;
    request.model = "m";
    request.budgetCredits = 0.5;
    request.spentThisRun = 1;
    const auto failure = [&]() -> std::optional<AgentServiceError> {
        try {
            run([](AgentService* agent, AgentTurnRequest turn) -> QCoro::Task<> {
                AgentEventStream stream = agent->stream(std::move(turn));
                while (co_await stream.next(CancellationToken())) {
                }
            }(service.get(), request));
        } catch (const AgentServiceError& error) {
            return error;
        }
        return std::nullopt;
    }();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), AgentServiceError::Kind::budgetExceeded);
}

// The stand-in's own replies, chosen by the words of the prompt, each call with a fresh id.
TEST_F(AgentSessionTest, TheStandInRespondsByThePromptsWords) {
    writeText(project + "/README.md", "# Demo\n");
    AgentSession* session = makeSession();
    session->state().setPermissionMode(AgentPermissionMode::fullAuto);
    struct Case {
        const char* prompt;
        const char* tool;
    };
    const std::vector<Case> cases{{"Please read the readme", "read_file"},
                                  {"Edit something", "write_file"},
                                  {"Run a command", "run_command"},
                                  {"Make a plan", "update_plan"},
                                  {"Use a subagent", "task"},
                                  {"What is here?", "list_directory"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        send(session, c.prompt);
        ASSERT_TRUE(finished(session));
        EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
        const auto& transcript = session->conversation().transcript();
        const auto call = std::find_if(transcript.rbegin(), transcript.rend(), [](const AgentMessage& m) {
            return m.toolCalls && !m.toolCalls->empty();
        });
        ASSERT_NE(call, transcript.rend());
        EXPECT_EQ((*call->toolCalls)[0].name, c.tool);
        if (std::string(c.tool) == "update_plan") {
            EXPECT_EQ(session->conversation().tasks().size(), 3u);
        }
    }
    EXPECT_EQ(readText(project + "/quorlai-demo.txt"), "Written by the demo model.\n");
    std::set<QString> ids;
    std::size_t calls = 0;
    for (const AgentMessage& message : session->conversation().transcript())
        for (const ToolCall& call : message.toolCalls.value_or(std::vector<ToolCall>{})) {
            ids.insert(call.id);
            ++calls;
        }
    EXPECT_EQ(ids.size(), calls) << "every call has an id of its own";
    EXPECT_EQ(items<ToolInvocation>(session).size() + items<SubagentRun>(session).size(), cases.size());

    send(session, "Show me an error");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::failed);
    EXPECT_EQ(session->state().lastError(), "The demo model failed on purpose.");
}

namespace {

// Answers every request on its own connection and closes it. A turn gets a reply body that is cut
// after "Hel" where HTTP cannot tell (no length, no chunks): only the missing end of the turn shows it.
class CuttingServer {
public:
    CuttingServer() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { answer(socket); });
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    static void answer(QTcpSocket* socket) {
        // The whole request is read first: closing on unread data would reset the connection.
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : request.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (request.size() < end + 4 + length)
            return;
        if (request.startsWith("GET /api/csrf-token"))
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\n{}");
        else
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
                          "data: {\"type\":\"text\",\"delta\":\"Hel\"}\n\n");
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
};

// One turn against the service at `baseUrl`: the text it streamed and the error it ended with, if any.
std::pair<QString, std::optional<QString>> runTurn(const QString& baseUrl) {
    CookieStore cookies;
    APIClient client(baseUrl, cookies);
    AgentService agent(&client);
    AgentTurnRequest request;
    request.conversationId = 1;
    request.model = "m";
    QString text;
    std::optional<QString> error;
    run([](AgentService* service, AgentTurnRequest turn, QString* received,
           std::optional<QString>* failure) -> QCoro::Task<> {
        AgentEventStream stream = service->stream(std::move(turn));
        try {
            while (auto event = co_await stream.next(CancellationToken()))
                if (auto* piece = std::get_if<AgentStreamEvent::Text>(&event->value))
                    *received += piece->delta;
        } catch (const AgentServiceError& e) {
            *failure = e.message();
        }
    }(&agent, request, &text, &error));
    return {text, error};
}

} // namespace

TEST(AgentServiceCut, ABodyCutShortEndsTheTurnWithAnError) {
    CuttingServer server;
    const auto [text, error] = runTurn(server.baseUrl());
    EXPECT_EQ(text, "Hel");
    ASSERT_TRUE(error.has_value()) << "the turn must not end as a complete reply";
    EXPECT_EQ(*error, "The connection to the server closed before the reply was complete.");
}

// A web page where the turn's event stream should be (a proxy's sign-in page) is an unexpected reply.
TEST(AgentServiceCut, APageInsteadOfTheEventStreamIsAnUnexpectedReply) {
    DevServer server;
    ServiceHooks hooks(server);
    hooks.call("POST", "/__test/respond-next",
               {{"method", "POST"},
                {"path", "/api/agent/turn"},
                {"status", 200},
                {"body", "<html><body>Sign in to continue</body></html>"},
                {"contentType", "text/html"}});
    const auto [text, error] = runTurn(server.baseUrl());
    EXPECT_TRUE(text.isEmpty());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "The service sent an unexpected reply.");
}
