/*
 * Drives an MCPClient against real server processes over a stdio transport and checks both what
 * the client returns and what it sends. Most cases start a scripted server whose arguments pick
 * its behaviour, run the handshake, call a tool whose name selects a reaction, and then fetch the
 * server's message log through the same client. One case talks to a reference server under node
 * instead. The client's calls hand back asynchronous tasks; run() waits for one and lets its
 * exception through, and errorText turns that exception into a string to compare.
 */
#include "agent/mcp/MCPClient.h"

#include "agent/mcp/MCPError.h"
#include "agent/mcp/MCPStdioTransport.h"
#include "support/TestUtil.h"
#include "support/mcp/ScriptedServer.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <gtest/gtest.h>

namespace quorlai {
namespace {

using test::awaitFuture;
using test::errorText;
using test::run;

// Leaves the handshake to the caller, for cases where initialize() itself is expected to fail.
std::shared_ptr<MCPClient> scriptedClient(const QStringList& arguments) {
    return std::make_shared<MCPClient>(QStringLiteral("scripted"), test::scriptedTransport(arguments));
}

// The handshake takes request id 1 and puts two messages in the server's log, so a test's first
// own request has id 2 and sits at log[2].
std::shared_ptr<MCPClient> startedClient(const QStringList& arguments) {
    auto client = scriptedClient(arguments);
    run(client->initialize(30));
    return client;
}

// The text of a tool result's first content element.
QString resultText(const JSONValue& result) {
    // Content that is missing, not an array or empty gives an empty string, as does a first
    // element without a text string.
    const JSONValue::Array* content = result[QStringLiteral("content")].array();
    if (!content || content->empty())
        return {};
    return content->front()[QStringLiteral("text")].stringValue().value_or(QString());
}

// Every message the scripted server has received, in order.
JSONValue::Array serverLog(MCPClient& client) {
    // The log arrives as JSON text inside an ordinary tool result, hence the second parse.
    // Fetching it is itself a request, so the connection must still be up and an id is used.
    const JSONValue log =
        JSONValue::parse(resultText(run(client.callTool(QStringLiteral("log"), JSONValue::object({})))));
    // Anything but an array becomes an empty log, which the size assertions in the callers then
    // catch before they index.
    return log.array() ? *log.array() : JSONValue::Array{};
}

TEST(MCPClientTest, TalksToTheReferenceServer) {
    auto client = std::make_shared<MCPClient>(
        QStringLiteral("everything"),
        std::make_shared<MCPStdioTransport>(QStringLiteral("node"),
                                            QStringList{test::referenceServerPath(), QStringLiteral("stdio")},
                                            std::map<QString, QString>{}, MCPStdioTransport::Placement{}));
    run(client->initialize(30));
    ASSERT_TRUE(client->serverInfo().has_value());
    // Only the type is checked, as the name's value is the reference server's own choice.
    EXPECT_TRUE((*client->serverInfo())[QStringLiteral("name")].isString());

    const std::vector<MCPToolInfo> tools = run(client->listTools(30));
    ASSERT_FALSE(tools.empty());
    const auto echo = std::find_if(tools.begin(), tools.end(),
                                   [](const MCPToolInfo& tool) { return tool.name == u"echo"; });
    // Fatal, because the iterator is dereferenced next.
    ASSERT_NE(echo, tools.end());
    EXPECT_TRUE(echo->inputSchema.isObject());

    const JSONValue result =
        run(client->callTool(QStringLiteral("echo"), JSONValue::object({{"message", "hello"}})));
    EXPECT_EQ(result[QStringLiteral("content")],
              JSONValue::array({JSONValue::object({{"type", "text"}, {"text", "Echo: hello"}})}));
    run(client->close());
}

TEST(MCPClientTest, HandshakeThenListsTools) {
    auto client = startedClient({QStringLiteral("mcp")});
    EXPECT_EQ(client->serverInfo(), JSONValue::object({{"name", "scripted"}, {"version", "1"}}));

    const std::vector<MCPToolInfo> tools = run(client->listTools(30));
    // A tool may lack details: "bare" is expected with an empty description and an empty object as
    // its schema, and the name "5" as a string.
    const std::vector<MCPToolInfo> expected{
        {"echo", "Echoes", JSONValue::object({{"type", "object"}})},
        {"5", "numbered", JSONValue::object({})},
        {"bare", "", JSONValue::object({})},
    };
    EXPECT_EQ(tools, expected);

    const JSONValue::Array log = serverLog(*client);
    // A lower bound, since the call that fetches the log may be recorded too; the first three
    // entries are what counts.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0][QStringLiteral("id")], JSONValue(1));
    EXPECT_EQ(log[0][QStringLiteral("method")], JSONValue("initialize"));
    const JSONValue& params = log[0][QStringLiteral("params")];
    EXPECT_EQ(params[QStringLiteral("protocolVersion")], JSONValue("2025-06-18"));
    EXPECT_EQ(params[QStringLiteral("capabilities")], JSONValue::object({}));
    EXPECT_EQ(params[QStringLiteral("clientInfo")][QStringLiteral("name")], JSONValue("VaverUror"));
    // Checked by type alone, so that a new client version does not break the test.
    EXPECT_TRUE(params[QStringLiteral("clientInfo")][QStringLiteral("version")].isString());
    // Comparing the whole object also proves that the notification carries no id. That is why the
    // next request has id 2 and not 3.
    EXPECT_EQ(log[1], JSONValue::object({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
    EXPECT_EQ(
        log[2],
        JSONValue::object(
            {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}, {"params", JSONValue::object({})}}));
    run(client->close());
}

TEST(MCPClientTest, MatchesRepliesByIdAndReadsErrors) {
    auto client = startedClient({QStringLiteral("mcp")});
    // Waits for the reply inside the lambda, so that an error reply is thrown where errorText can
    // catch it.
    const auto replyAs = [&](const char* shape) {
        return run(client->callTool(QStringLiteral("reply-as"), JSONValue::object({{"shape", shape}})));
    };
    // Each reply is preceded by one to an id nobody asked for, which is ignored.
    EXPECT_EQ(resultText(replyAs("string-id")), "string");
    EXPECT_EQ(resultText(replyAs("fraction-id")), "fraction");
    EXPECT_EQ(replyAs("empty"), JSONValue());
    EXPECT_EQ(errorText([&] { replyAs("error-string-code"); }), "MCP error -32000: boom");
    // An error without usable details falls back to JSON-RPC's internal error code, -32603, and a
    // fixed text.
    EXPECT_EQ(errorText([&] { replyAs("error-plain"); }), "MCP error -32603: unknown error");
    run(client->close());
}

TEST(MCPClientTest, FollowsAtMostFiftyPages) {
    // Each page holds one tool, so fifty pages give t0 to t49.
    auto client = startedClient({QStringLiteral("mcp"), QStringLiteral("pages")});
    const std::vector<MCPToolInfo> tools = run(client->listTools(30));
    ASSERT_EQ(tools.size(), 50u);
    EXPECT_EQ(tools.back().name, "t49");

    std::vector<JSONValue> pageParams;
    for (const JSONValue& message : serverLog(*client))
        if (message[QStringLiteral("method")] == JSONValue("tools/list"))
            pageParams.push_back(message[QStringLiteral("params")]);
    // Exactly fifty requests: a cursor on the last page is not followed. The first request has no
    // cursor, and request n carries the one from the page before, so index 49 sends c48.
    ASSERT_EQ(pageParams.size(), 50u);
    EXPECT_EQ(pageParams[0], JSONValue::object({}));
    EXPECT_EQ(pageParams[1], JSONValue::object({{"cursor", "c0"}}));
    EXPECT_EQ(pageParams[49], JSONValue::object({{"cursor", "c48"}}));
    run(client->close());
}

TEST(MCPClientTest, AnswersServerRequestsAndPassesOnToolChanges) {
    auto client = startedClient({QStringLiteral("mcp")});
    int changes = 0;
    client->setToolsChangedHandler([&changes] { ++changes; });

    // The tool's result lists the client's answers to requests the server made meanwhile, so the
    // client has to answer them while its own call is still pending.
    const JSONValue replies =
        JSONValue::parse(resultText(run(client->callTool(QStringLiteral("provoke"), JSONValue::object({})))));
    // -32601 is JSON-RPC's "method not found". The id must come back with the type it had, a
    // string for "p-1" and a number for 7 and 8.
    const auto unsupported = [](int id, const char* method) {
        return JSONValue::object(
            {{"jsonrpc", "2.0"},
             {"id", id},
             {"error", JSONValue::object({{"code", -32601},
                                          {"message", QStringLiteral("Method not supported: ") +
                                                          QString::fromUtf8(method)}})}});
    };
    EXPECT_EQ(replies,
              JSONValue::array({
                  JSONValue::object({{"jsonrpc", "2.0"}, {"id", "p-1"}, {"result", JSONValue::object({})}}),
                  unsupported(7, "sampling/createMessage"),
                  unsupported(8, "notifications/tools/list_changed"), // it has an id: a request
              }));
    // The request with id 8 bears the notification's method name, yet must not reach the handler.
    EXPECT_EQ(changes, 0);

    run(client->callTool(QStringLiteral("notify-changed"), JSONValue::object({})));
    EXPECT_EQ(changes, 1); // the notice came before the reply and is handled in that order
    run(client->close());
}

TEST(MCPClientTest, RequestsTimeOut) {
    auto silent = scriptedClient({QStringLiteral("mcp"), QStringLiteral("silent")});
    EXPECT_EQ(errorText([&] { run(silent->initialize(0.05)); }), "Timed out waiting for initialize.");
    run(silent->close());

    auto client = startedClient({QStringLiteral("mcp")});
    EXPECT_EQ(
        errorText([&] {
            // Uses request() directly in order to pass a short timeout for this one call.
            run(client->request(QStringLiteral("tools/call"), JSONValue::object({{"name", "wait"}}), 0.05));
        }),
        "Timed out waiting for tools/call.");
    // The client is still usable and no notice was sent for the time-out.
    for (const JSONValue& message : serverLog(*client))
        EXPECT_NE(message[QStringLiteral("method")], JSONValue("notifications/cancelled"));
    run(client->close());
}

TEST(MCPClientTest, CancellingACallTellsTheServer) {
    auto client = startedClient({QStringLiteral("mcp")});
    CancellationSource source;
    auto call = client->callTool(QStringLiteral("wait"), JSONValue::object({}), source.token());
    // Cancelled before anything waits on the call. The request has already gone out by then, as
    // log[2] shows, so the server must be told to drop it.
    source.cancel();
    EXPECT_THROW(run(std::move(call)), CancelledError);

    const JSONValue::Array log = serverLog(*client);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[2][QStringLiteral("id")], JSONValue(2));
    EXPECT_EQ(log[2][QStringLiteral("params")][QStringLiteral("name")], JSONValue("wait"));
    // requestId repeats the id of the cancelled call, 2, and the message has no id of its own.
    // Reading the log afterwards also shows that the connection survives a cancellation.
    EXPECT_EQ(log[3],
              JSONValue::object(
                  {{"jsonrpc", "2.0"},
                   {"method", "notifications/cancelled"},
                   {"params", JSONValue::object({{"requestId", 2}, {"reason", "cancelled by the user"}})}}));
    run(client->close());
}

TEST(MCPClientTest, ServerExitFailsWaitingAndLaterRequests) {
    auto client = startedClient({QStringLiteral("mcp")});
    // Collects the reasons instead of setting a flag, so that a second report would show.
    std::vector<QString> closes;
    client->setCloseHandler([&closes](QString reason) { closes.push_back(reason); });

    // The server is told to write seven lines before exiting with code 3; the message keeps the
    // last five, 3 to 7.
    const QString exit =
        QStringLiteral("The server exited (code 3): crash line 3\ncrash line 4\ncrash line 5\n"
                       "crash line 6\ncrash line 7");
    // Started before the crash, so that two requests are open when the server exits. Both must
    // fail with the same text.
    auto waiting = client->callTool(QStringLiteral("wait"), JSONValue::object({}));
    EXPECT_EQ(
        errorText([&] {
            run(client->callTool(QStringLiteral("crash"), JSONValue::object({{"lines", 7}, {"code", 3}})));
        }),
        exit);
    EXPECT_EQ(errorText([&] { run(std::move(waiting)); }), exit);
    EXPECT_EQ(closes, std::vector<QString>{exit});
    // A request made after the exit still reports why the server went away.
    EXPECT_EQ(errorText([&] { run(client->listTools(30)); }), exit);
}

TEST(MCPClientTest, CloseFailsWaitingRequestsThenRefusesNewOnes) {
    // Kept apart from the client so that the end of the server can be awaited after close().
    auto transport = test::scriptedTransport({QStringLiteral("mcp")});
    auto client = std::make_shared<MCPClient>(QStringLiteral("scripted"), transport);
    // Before initialize() there is no connection and a request fails, but that does not spoil the
    // handshake that follows.
    EXPECT_EQ(errorText([&] { run(client->listTools(30)); }), "The server closed the connection.");
    run(client->initialize(30));
    bool closeReported = false;
    client->setCloseHandler([&closeReported](QString) { closeReported = true; });

    auto waiting = client->callTool(QStringLiteral("wait"), JSONValue::object({}));
    run(client->close());
    // A request open at the time of close() and one made afterwards fail with different texts.
    EXPECT_EQ(errorText([&] { run(std::move(waiting)); }), "The server was stopped.");
    EXPECT_EQ(errorText([&] { run(client->callTool(QStringLiteral("echo"), JSONValue::object({}))); }),
              "stopped");

    // Waits for the server to end and then runs pending events, so that a late close report would
    // have arrived before the flag is checked. A close the client asked for must not reach the
    // handler.
    run(awaitFuture(transport->whenServerEnded()));
    QCoreApplication::processEvents();
    EXPECT_FALSE(closeReported);
}

} // namespace
} // namespace quorlai
