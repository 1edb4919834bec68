/*
 * Exercises the stdio transport against real child processes: how it starts a server, splits its
 * output into messages, queues writes, reports an exit and closes. Most tests take a transport
 * from scriptedTransport, whose first argument picks what the server does, pass it to start() and
 * wait on the Received record that the callbacks fill. The callbacks only post to the
 * application's event loop, so a record changes only when that loop runs. The expansion of
 * environment references and the splitting of lines are tested directly, without a process.
 */
#include "agent/mcp/MCPStdioTransport.h"

#include "agent/config/EnvironmentReferences.h"
#include "agent/mcp/MCPError.h"
#include "agent/process/CappedBuffer.h"
#include "agent/process/NeutralFolder.h"
#include "agent/sandbox/NoSandboxHere.h"
#include "support/TestUtil.h"
#include "support/mcp/ScriptedServer.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <gtest/gtest.h>

namespace quorlai {
namespace {

using test::awaitFuture;
using test::errorText;
using test::run;
using test::scriptedTransport;
using test::waitUntil;

// What a transport delivered, gathered on the test's thread whatever thread the callbacks use.
struct Received {
    std::vector<JSONValue> messages;
    // One reason for each reported end of the server. It stays empty when the test itself closed
    // the transport.
    std::vector<QString> closes;

    // Both handlers hold the shared pointer, so a callback that fires late still has a record to
    // write to. The vectors are touched only in queued calls on qApp's thread, which is why they
    // need no lock.
    static std::pair<MCPTransport::MessageHandler, MCPTransport::CloseHandler>
    handlers(const std::shared_ptr<Received>& into) {
        MCPTransport::MessageHandler onMessage = [into](JSONValue message) {
            QMetaObject::invokeMethod(
                qApp, [into, message] { into->messages.push_back(message); }, Qt::QueuedConnection);
        };
        MCPTransport::CloseHandler onClose = [into](QString reason) {
            QMetaObject::invokeMethod(
                qApp, [into, reason] { into->closes.push_back(reason); }, Qt::QueuedConnection);
        };
        return {onMessage, onClose};
    }
};

// The transport takes its callbacks at the start, so the record is made first and then shared
// between them and the test.
std::shared_ptr<Received> start(MCPStdioTransport& transport) {
    auto received = std::make_shared<Received>();
    auto [onMessage, onClose] = Received::handlers(received);
    run(transport.start(onMessage, onClose));
    return received;
}

TEST(EnvironmentReferencesTest, ExpandsReferencesToTheGivenEnvironment) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/Users/a"));
    environment.insert(QStringLiteral("A"), QStringLiteral("1"));
    environment.insert(QStringLiteral("EMPTY"), QString());
    // An unset name, an empty value and the empty name in "${env:}" all expand to nothing. A
    // reference without its closing brace stays as written, even after one that was expanded:
    // "${env:A}b${env:HOME/x" gives "1b${env:HOME/x". The prefix matches in lower case only, and
    // $HOME and ${HOME} are no references.
    const std::vector<std::pair<QString, QString>> cases{
        {"${env:HOME}/logs", "/Users/a/logs"},
        {"${env:NOT_SET}/logs", "/logs"},
        {"pre-${env:A}-${env:A}-post", "pre-1-1-post"},
        {"${env:}x${env:EMPTY}y", "xy"},
        {"a${env:HOME", "a${env:HOME"},
        {"${env:A}b${env:HOME/x", "1b${env:HOME/x"},
        {"ends${env:", "ends${env:"},
        {"$HOME ${HOME} ${ENV:A}", "$HOME ${HOME} ${ENV:A}"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(expandEnvironmentReferences(text, environment), expected);
    }
}

TEST(MCPStdioTransportTest, ServerGetsItsArgumentsWholeAndTheExpandedEnvironment) {
    const QString home = qEnvironmentVariable("HOME");
    // The last argument holds quotes, $@ and backquotes, which a shell would change if it parsed
    // the words. References are expanded in the arguments as well as in the environment values.
    auto transport = scriptedTransport(
        {QStringLiteral("report"), QStringLiteral("-y"), QStringLiteral("two words"),
         QStringLiteral("${env:HOME}"), QStringLiteral("'$0' \"$@\" `x`")},
        {{QStringLiteral("LOG_DIR"), QStringLiteral("${env:HOME}/logs")},
         {QStringLiteral("UNSET_REF"), QStringLiteral("${env:QUORLAI_NOT_SET_ANYWHERE}/rest")}});
    const auto received = start(*transport);
    ASSERT_TRUE(waitUntil([&] { return !received->messages.empty(); }));

    const JSONValue& report = received->messages.front();
    // The server leaves its own mode word out, so the list begins after "report".
    EXPECT_EQ(report[QStringLiteral("args")],
              JSONValue::array({"-y", "two words", JSONValue(home), "'$0' \"$@\" `x`"}));
    EXPECT_EQ(report[QStringLiteral("env")][QStringLiteral("LOG_DIR")],
              JSONValue(home + QStringLiteral("/logs")));
    EXPECT_EQ(report[QStringLiteral("env")][QStringLiteral("UNSET_REF")], JSONValue("/rest"));
    // A user's server starts in the app's empty folder, never in a project.
    EXPECT_EQ(report[QStringLiteral("cwd")],
              JSONValue(QFileInfo(neutralWorkingFolder({})).canonicalFilePath()));
    run(transport->close());
}

TEST(MCPStdioTransportTest, SplitsOutputIntoMessagesAcrossChunks) {
    auto transport = scriptedTransport({QStringLiteral("lines")});
    const auto received = start(*transport);
    // The first message arrives together with half of the second, which must wait for its end.
    ASSERT_TRUE(waitUntil([&] { return !received->messages.empty(); }));
    // The rest of the output follows only after the send below, so this count does not race with
    // the server.
    EXPECT_EQ(received->messages.size(), 1u);
    run(transport->send(JSONValue::object({{"go", true}})));
    // Relies on the end being reported after the last message: once closes is filled, the list of
    // messages is complete.
    ASSERT_TRUE(waitUntil([&] { return !received->closes.empty(); }));

    // The array is expected too. The transport passes on any JSON value it can read, and
    // MCPMessage::decode is what ignores one that is no message.
    const std::vector<JSONValue> expected{
        JSONValue::object({{"n", 1}}), JSONValue::object({{"n", 2}, {"part", "x"}}),
        JSONValue::object({{"n", 3}}), JSONValue::object({{"n", 4}}),
        JSONValue::array({1, 2}),
    };
    EXPECT_EQ(received->messages, expected); // the last line had no line feed and is lost
    EXPECT_EQ(received->closes, std::vector<QString>{"The server exited (code 0)."});
}

TEST(MCPStdioTransportTest, TakesCompleteLinesAndDropsOverlongOnes) {
    // Never started: the unfinished line is kept in the transport itself, so takeLines can be fed
    // by hand.
    MCPStdioTransport transport(QStringLiteral("unused"), {}, {}, MCPStdioTransport::Placement{});
    EXPECT_EQ(transport.takeLines("{\"a\":"), std::vector<QByteArray>{});
    // The held {"a": is joined with 1}, the carriage return is cut off, blank lines yield nothing,
    // and the final { waits for the next call.
    EXPECT_EQ(transport.takeLines("1}\r\n\n\r\n[2]\n{"), (std::vector<QByteArray>{"{\"a\":1}", "[2]"}));
    EXPECT_EQ(transport.takeLines("}\n"), std::vector<QByteArray>{"{}"});

    // A server that never ends its line costs a bounded amount of memory; reading goes on after it.
    const QByteArray mebibyte(1 << 20, 'x');
    // The length is tested before each call, so the loop ends only when more than maxLineBytes has
    // been fed without a line feed.
    for (qsizetype written = 0; written <= MCPStdioTransport::maxLineBytes; written += mebibyte.size())
        EXPECT_TRUE(transport.takeLines(mebibyte).empty());
    // The rest of the overlong line is dropped up to its line feed, while the line behind it in
    // the same chunk is returned.
    EXPECT_EQ(transport.takeLines(mebibyte + "\n{\"b\":2}\n"), std::vector<QByteArray>{"{\"b\":2}"});
}

TEST(MCPStdioTransportTest, ExitMessageEndsWithTheLastLinesOfStandardError) {
    struct Case {
        int lines;
        QString expected;
    };
    // At most five lines are quoted, so 7 lines leave 3 to 7. With nothing on standard error the
    // message ends in a full stop instead of a colon and text.
    const std::vector<Case> cases{
        {3, "The server exited (code 2): line 1\nline 2\nline 3"},
        {7, "The server exited (code 2): line 3\nline 4\nline 5\nline 6\nline 7"},
        {0, "The server exited (code 2)."},
        // Far beyond the 16384 bytes kept: the end, where the last error is, is what stays.
        {5000, "The server exited (code 2): line 4996\nline 4997\nline 4998\nline 4999\nline 5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        auto transport =
            scriptedTransport({QStringLiteral("stderr-exit"), QString::number(c.lines), QStringLiteral("2")});
        const auto received = start(*transport);
        ASSERT_TRUE(waitUntil([&] { return !received->closes.empty(); }));
        EXPECT_EQ(received->closes, std::vector<QString>{c.expected});
        // After the end has been reported, a send fails with this plain text and does not repeat
        // the exit message.
        EXPECT_EQ(errorText([&] { run(transport->send(JSONValue::object({}))); }),
                  "The server closed the connection.");
    }
}

// A server that stops reading and then exits: the message that fails to reach it says why it exited, as the
// report of its end does.
TEST(MCPStdioTransportTest, AWriteThatFindsTheServerGoneCarriesItsLastWords) {
    // The pause keeps the process alive after its input is closed, so the send meets a closed pipe
    // before an exit has been reported. It must then wait for the exit to learn the code 3 and the
    // text from standard error.
    MCPStdioTransport transport(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("exec 0<&-; echo '{}'; echo 'no config' >&2; sleep 0.3; exit 3")},
        {}, MCPStdioTransport::Placement{});
    const auto received = start(transport);
    // Its input is closed once its first line is out.
    ASSERT_TRUE(waitUntil([&] { return !received->messages.empty(); }));
    EXPECT_EQ(errorText([&] { run(transport.send(JSONValue::object({}))); }).toStdString(),
              "The server exited (code 3): no config");
}

TEST(MCPStdioTransportTest, WritesArriveWholeAndInOrder) {
    auto transport = scriptedTransport({QStringLiteral("echo")});
    const auto received = start(*transport);
    // The first line is far larger than a pipe holds, so the second is sent while it is still queued.
    const JSONValue large = JSONValue::object({{"n", 1}, {"fill", QString(1 << 20, QLatin1Char('x'))}});
    const JSONValue small = JSONValue::object({{"n", 2}});
    auto first = transport->send(large);
    auto second = transport->send(small);
    // The second send is awaited first, which can finish only if the queue moves on while nobody
    // awaits the first.
    run(std::move(second));
    run(std::move(first));
    ASSERT_TRUE(waitUntil([&] { return received->messages.size() == 2; }));
    EXPECT_EQ(received->messages, (std::vector<JSONValue>{large, small}));
    run(transport->close());
}

TEST(MCPStdioTransportTest, CloseStopsTheServerWithoutReportingIt) {
    auto transport = scriptedTransport({QStringLiteral("echo")});
    const auto received = start(*transport);
    run(transport->close());
    EXPECT_EQ(errorText([&] { run(transport->send(JSONValue::object({}))); }),
              "The server closed the connection.");
    // A report of the end could still be on its way right after close(). Waiting for the server to
    // end and then running the queued calls gives it the chance to arrive, so the empty list means
    // something.
    run(awaitFuture(transport->whenServerEnded()));
    QCoreApplication::processEvents();
    EXPECT_TRUE(received->closes.empty());
}

TEST(MCPStdioTransportTest, FailsToStartOrSendWithoutAServer) {
    // A transport that was never started fails a send with the same text as a closed one.
    MCPStdioTransport unstarted(QStringLiteral("node"), {}, {}, MCPStdioTransport::Placement{});
    EXPECT_EQ(errorText([&] { run(unstarted.send(JSONValue::object({}))); }),
              "The server closed the connection.");

    // Where the sandbox cannot run, a project's server loaded for the sandbox does not start outside it.
    const test::NoSandboxHere noSandbox;
    // The placement names a project as the origin and carries nothing that pins the server's
    // files, so without a sandbox the start must refuse.
    MCPStdioTransport unpinned(QStringLiteral("node"), {}, {},
                               MCPStdioTransport::Placement{ProjectConfigOrigin::project, QDir::tempPath()});
    // Caught by hand rather than through errorText, since the kind counts here as well as the
    // text. Without the ADD_FAILURE, a start that succeeded would pass unnoticed.
    try {
        run(unpinned.start([](JSONValue) {}, [](QString) {}));
        ADD_FAILURE() << "started";
    } catch (const MCPError& error) {
        EXPECT_EQ(error.kind(), MCPError::Kind::startFailed);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Not started: ")))
            << error.message().toStdString();
    }
}

} // namespace
} // namespace quorlai
