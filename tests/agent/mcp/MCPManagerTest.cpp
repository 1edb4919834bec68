/*
 * Drives MCPManager against real child processes, run through sh and node, and against a local
 * HTTP server. A call to configure takes the servers to start and, separately, servers to list
 * with a given state without starting them. The tests watch the outcome from three sides: the
 * current statuses, the reports collected in changes, and starts.log, where the shell line around
 * the reference server notes its starts. The later tests go through the tool adapters, whose
 * execute asks an approval object before the server is called.
 */
#include "agent/mcp/MCPManager.h"

#include "agent/mcp/MCPClient.h"
#include "agent/mcp/MCPToolAdapter.h"
#include "agent/tools/AgentTool.h"
#include "support/TestUtil.h"
#include "support/mcp/HttpReferenceServer.h"
#include "support/mcp/ScriptedServer.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorlai;
using State = MCPServerStatus::State;

namespace {

// The origin is just part of the definition here. Whether a server is started depends on which
// list of configure it is put in, so tests pass the untrusted state themselves.
MCPServerConfig stdioServer(const QString& name, const QString& command, const QStringList& args,
                            ProjectConfigOrigin origin = ProjectConfigOrigin::user) {
    return MCPServerConfig{name, MCPServerConfig::Stdio{command, args, {}}, false, origin};
}

// The reference server, started through a shell line that first records each start in starts.log of
// the test's folder (and refuses to start while a file named "refuse" exists there), so tests can
// count connections. The folder comes in the environment: a user's server starts in an empty folder.
MCPServerConfig everything(const QString& name = QStringLiteral("everything")) {
    // The first argument after the script becomes $0 in sh -c, which is how the server path gets
    // in without quoting it into the script. With exec, node takes over the shell's process, so
    // the manager talks to the server directly. The refusal is tested before the echo, so a
    // refused start exits with code 4 and leaves no line in the log.
    return stdioServer(
        name, QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("cd \"$MCP_TEST_FOLDER\" || exit 5; test -e refuse && exit 4; echo %1 >> starts.log; "
                        "exec node \"$0\" stdio")
             .arg(name),
         test::referenceServerPath()});
}

MCPServerConfig httpServer(const QString& name, const QString& url) {
    return MCPServerConfig{name, MCPServerConfig::Http{url, {}}, false, ProjectConfigOrigin::project};
}

class MCPManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // Child processes inherit the environment, so this has to be set before the first server
        // starts; the shell line exits with code 5 when it cannot enter the folder.
        qputenv("MCP_TEST_FOLDER", QFile::encodeName(folder.path()));
        manager = std::make_shared<MCPManager>(folder.path(), &network);
        manager->setOnChange(
            [this](std::vector<MCPServerStatus> statuses) { changes.push_back(std::move(statuses)); });
    }
    // Stops the servers while the folder they log to and the list the change callback writes to
    // still exist. One test has already called stopAll itself by then, so a second call must be
    // harmless.
    void TearDown() override { test::run(manager->stopAll()); }

    // A missing log means that nothing has started yet and gives an empty list. Three lines "b",
    // "a", "b" come back as a, b, b, so repeated starts of one server stay countable.
    QStringList starts() const {
        QFile file(folder.filePath(QStringLiteral("starts.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Servers start in parallel: only the set of starts is certain, not their order.
        QStringList names = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        names.sort();
        return names;
    }
    // An unknown name marks the test as failed but does not end it; the stopped state is just a
    // value to return.
    State stateOf(const QString& name) const {
        for (const MCPServerStatus& status : manager->statuses())
            if (status.name == name)
                return status.state;
        ADD_FAILURE() << "no status for " << name.toStdString();
        return State::stopped();
    }
    QStringList names() const {
        QStringList result;
        for (const MCPServerStatus& status : manager->statuses())
            result.append(status.name);
        return result;
    }

    QTemporaryDir folder;
    QNetworkAccessManager network;
    std::shared_ptr<MCPManager> manager;
    std::vector<std::vector<MCPServerStatus>> changes;
};

TEST_F(MCPManagerTest, StartsServersAndShowsEveryOutcome) {
    MCPServerConfig disabled = everything(QStringLiteral("off"));
    disabled.disabled = true;
    const MCPServerConfig untrusted =
        stdioServer(QStringLiteral("theirs"), QStringLiteral("true"), {}, ProjectConfigOrigin::project);
    // Writes two lines to stderr before exiting with code 3; both must show up in the failure
    // text, joined by a line break.
    const MCPServerConfig crashing =
        stdioServer(QStringLiteral("crashing"), QStringLiteral("sh"),
                    {QStringLiteral("-c"), QStringLiteral("echo first >&2; echo 'no config' >&2; exit 3")});

    // The three HTTP entries fail for different reasons: a scheme other than HTTP, no scheme at
    // all, and a placeholder whose variable is not set. All of them must end as the same "Invalid
    // URL".
    test::run(manager->configure(
        {everything(), crashing, httpServer(QStringLiteral("ftp"), QStringLiteral("ftp://example.com/mcp")),
         httpServer(QStringLiteral("bare"), QStringLiteral("example.com/mcp")),
         httpServer(QStringLiteral("unset"), QStringLiteral("${env:QUORLAI_TEST_UNSET_VARIABLE}"))},
        {{disabled, State::disabled()}, {untrusted, State::untrusted()}}));

    // Servers that are listed without being started come first, then the others in the order
    // given. The index 2 used further down relies on this: it is "everything", after "off" and
    // "theirs".
    EXPECT_EQ(names(), QStringList({"off", "theirs", "everything", "crashing", "ftp", "bare", "unset"}));
    const State running = stateOf(QStringLiteral("everything"));
    ASSERT_EQ(running.kind, State::Kind::running) << running.displayText().toStdString();
    EXPECT_GT(running.toolCount, 1);
    EXPECT_EQ(running.displayText(), QStringLiteral("%1 tools").arg(running.toolCount));
    EXPECT_EQ(stateOf(QStringLiteral("crashing")).displayText().toStdString(),
              "Failed: The server exited (code 3): first\nno config");
    for (const char* name : {"ftp", "bare", "unset"})
        EXPECT_EQ(stateOf(QString::fromUtf8(name)).displayText(), "Failed: Invalid URL") << name;
    EXPECT_EQ(stateOf(QStringLiteral("off")).displayText(), "Disabled");
    EXPECT_EQ(stateOf(QStringLiteral("theirs")).displayText(), "Not trusted");

    // Everybody was shown as starting before any outcome, and the last report is the final list.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front()[2].state, State::starting());
    EXPECT_EQ(changes.back(), manager->statuses());
    EXPECT_EQ(changes.front()[2].target, everything().displayTarget());

    std::vector<std::shared_ptr<AgentTool>> tools = manager->toolAdapters();
    // Just one server is running, so the adapters of the whole manager must add up to its tool
    // count.
    ASSERT_EQ(qint64(tools.size()), running.toolCount);
    QStringList toolNames;
    for (const auto& tool : tools)
        toolNames.append(tool->name());
    EXPECT_TRUE(toolNames.contains("mcp__everything__echo")) << toolNames.join(u' ').toStdString();
    // The entry "off" uses the same shell line and would have left its name in the log had it been
    // started.
    EXPECT_EQ(starts(), QStringList({"everything"}));
}

// The log is the evidence here: two starts at first, still two after an identical configure, three
// once b changes, and four after b is trusted again. Server a accounts for one of them throughout.
TEST_F(MCPManagerTest, ReconfiguringTouchesOnlyWhatChanged) {
    const MCPServerConfig crashing = stdioServer(QStringLiteral("crashing"), QStringLiteral("sh"),
                                                 {QStringLiteral("-c"), QStringLiteral("exit 5")});
    test::run(
        manager->configure({everything(QStringLiteral("a")), everything(QStringLiteral("b")), crashing}, {}));
    ASSERT_EQ(stateOf(QStringLiteral("a")).kind, State::Kind::running);
    ASSERT_EQ(stateOf(QStringLiteral("crashing")).displayText(), "Failed: The server exited (code 5).");
    ASSERT_EQ(starts().size(), 2);

    // Same definitions: nothing restarts, the failure stays.
    test::run(
        manager->configure({everything(QStringLiteral("a")), everything(QStringLiteral("b")), crashing}, {}));
    EXPECT_EQ(starts().size(), 2);
    EXPECT_EQ(stateOf(QStringLiteral("crashing")).displayText(), "Failed: The server exited (code 5).");

    // One argument changes: only that server starts again. A removed server disappears.
    MCPServerConfig changed = everything(QStringLiteral("b"));
    // The extra argument lands in $1, which the shell line never reads. The server behaves as
    // before, but its definition differs, and that alone must trigger the restart.
    std::get<MCPServerConfig::Stdio>(changed.transport).args.append(QStringLiteral("ignored"));
    test::run(manager->configure({changed, everything(QStringLiteral("a"))}, {}));
    EXPECT_EQ(starts(), QStringList({"a", "b", "b"}));
    // The call names b first, yet a comes first in the list: the server that was kept stands
    // before the one that was started again.
    EXPECT_EQ(names(), QStringList({"a", "b"}));
    EXPECT_EQ(stateOf(QStringLiteral("b")).kind, State::Kind::running);

    // A server that becomes untrusted loses its connection and its tools.
    test::run(manager->configure({everything(QStringLiteral("a"))}, {{changed, State::untrusted()}}));
    EXPECT_EQ(stateOf(QStringLiteral("b")), State::untrusted());
    for (const auto& [server, tool] : manager->allTools())
        EXPECT_EQ(server, "a");

    // Trusted again with the same definition: it starts.
    test::run(manager->configure({everything(QStringLiteral("a")), changed}, {}));
    EXPECT_EQ(stateOf(QStringLiteral("b")).kind, State::Kind::running);
    EXPECT_EQ(starts().size(), 4);
}

TEST_F(MCPManagerTest, StopAllKeepsFailuresAndRefusesCalls) {
    const MCPServerConfig crashing = stdioServer(QStringLiteral("crashing"), QStringLiteral("sh"),
                                                 {QStringLiteral("-c"), QStringLiteral("exit 2")});
    const MCPServerConfig untrusted = everything(QStringLiteral("theirs"));
    test::run(manager->configure({everything(), crashing}, {{untrusted, State::untrusted()}}));
    ASSERT_EQ(stateOf(QStringLiteral("everything")).kind, State::Kind::running);

    // Only the running server changes state. A failure and a missing trust remain visible, since
    // they explain why those servers were not running in the first place.
    test::run(manager->stopAll());
    EXPECT_EQ(stateOf(QStringLiteral("everything")).displayText(), "Stopped");
    EXPECT_EQ(stateOf(QStringLiteral("crashing")).displayText(), "Failed: The server exited (code 2).");
    EXPECT_EQ(stateOf(QStringLiteral("theirs")).displayText(), "Not trusted");
    EXPECT_TRUE(manager->allTools().empty());
    try {
        // A call to a stopped server must be refused with an error that names it, not start it
        // again.
        test::run(
            manager->callTool(QStringLiteral("everything"), QStringLiteral("echo"), JSONValue::Object{}));
        FAIL() << "the call went through";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.message(), "MCP server \"everything\" is not running.");
    }
}

TEST_F(MCPManagerTest, AServerThatNeverAnswersFailsAtTheStartupLimit) {
    // Set before configure, which is when the limit applies. The command sleeps for 30 seconds and
    // writes nothing, so the 0.2 seconds run out first, and the message repeats the limit.
    manager->setStartupTimeout(0.2);
    test::run(
        manager->configure({stdioServer(QStringLiteral("silent"), QStringLiteral("sleep"), {"30"})}, {}));
    EXPECT_EQ(stateOf(QStringLiteral("silent")).displayText(), "Failed: Did not start within 0.2s.");
}

TEST_F(MCPManagerTest, RestartStartsOnlyAllowedServersAndDropsToolsWhenItFails) {
    MCPServerConfig disabled = everything(QStringLiteral("off"));
    disabled.disabled = true;
    test::run(
        manager->configure({everything()}, {{disabled, State::disabled()},
                                            {everything(QStringLiteral("theirs")), State::untrusted()}}));
    ASSERT_EQ(stateOf(QStringLiteral("everything")).kind, State::Kind::running);

    // For a disabled or untrusted server, restart must change nothing: the states stay and the log
    // still holds the single start from configure.
    test::run(manager->restart(QStringLiteral("off")));
    test::run(manager->restart(QStringLiteral("theirs")));
    EXPECT_EQ(stateOf(QStringLiteral("off")), State::disabled());
    EXPECT_EQ(stateOf(QStringLiteral("theirs")), State::untrusted());
    EXPECT_EQ(starts(), QStringList({"everything"}));

    test::run(manager->restart(QStringLiteral("everything")));
    EXPECT_EQ(stateOf(QStringLiteral("everything")).kind, State::Kind::running);
    EXPECT_EQ(starts().size(), 2);

    // Creating the empty file is enough, as the shell line tests for its existence. From here on
    // the same definition exits with code 4, so a server that was running fails on restart, and
    // its old tools must not stay on offer.
    QFile refuse(folder.filePath(QStringLiteral("refuse")));
    ASSERT_TRUE(refuse.open(QIODevice::WriteOnly));
    refuse.close();
    test::run(manager->restart(QStringLiteral("everything")));
    EXPECT_EQ(stateOf(QStringLiteral("everything")).displayText(), "Failed: The server exited (code 4).");
    EXPECT_TRUE(manager->allTools().empty());
    EXPECT_TRUE(manager->toolAdapters().empty());
}

TEST_F(MCPManagerTest, TestServerReportsTheStateAndStopsTheServer) {
    MCPServerConfig disabled = everything();
    disabled.disabled = true;
    // Called on the class, so the fixture's manager takes no part. The definition could be
    // started, and the empty log shows that the disabled flag alone prevented it.
    EXPECT_EQ(test::run(MCPManager::testServer(disabled, folder.path(), &network)), State::disabled());
    EXPECT_TRUE(starts().isEmpty());

    // Leaves out the network argument, which a stdio server does not need.
    const State state = test::run(MCPManager::testServer(everything(), folder.path()));
    EXPECT_EQ(state.kind, State::Kind::running);
    EXPECT_GT(state.toolCount, 1);
    EXPECT_EQ(starts().size(), 1);
}

TEST_F(MCPManagerTest, FollowsToolChangesAndServerExits) {
    const MCPServerConfig scripted = stdioServer(QStringLiteral("scripted"), QStringLiteral("node"),
                                                 {test::scriptedServerPath(), QStringLiteral("mcp")});
    test::run(manager->configure({scripted}, {}));
    ASSERT_EQ(stateOf(QStringLiteral("scripted")), State::running(3));

    // The server says its tools changed: the manager lists them again and reports it.
    const size_t reported = changes.size();
    test::run(
        manager->callTool(QStringLiteral("scripted"), QStringLiteral("notify-changed"), JSONValue::Object{}));
    ASSERT_TRUE(test::waitUntil([&] { return changes.size() > reported; }));
    EXPECT_EQ(stateOf(QStringLiteral("scripted")), State::running(3));

    // A server that dies takes its tools with it; its last words are the failure.
    const QString expected = QStringLiteral("The server exited (code 3): crash line 1\ncrash line 2");
    EXPECT_EQ(test::errorText([&] {
                  test::run(manager->callTool(QStringLiteral("scripted"), QStringLiteral("crash"),
                                              JSONValue::object({{"lines", 2}, {"code", 3}})));
              }),
              expected);
    // The call's error and the change of status need not come at the same moment, so the state is
    // awaited before it is compared.
    ASSERT_TRUE(
        test::waitUntil([&] { return stateOf(QStringLiteral("scripted")).kind == State::Kind::failed; }));
    EXPECT_EQ(stateOf(QStringLiteral("scripted")), State::failed(expected));
    EXPECT_TRUE(manager->toolAdapters().empty());
}

// Answers every request with the decision it was built with and keeps the request, so a test can
// check what the user would have been shown. Tests hold on to their own pointer to it, since the
// context sees it through the approvals interface.
class ScriptedApprovals : public ApprovalRequesting {
public:
    explicit ScriptedApprovals(ApprovalDecision decision) : m_decision(decision) {}
    QCoro::Task<ApprovalDecision> requestApproval(ApprovalRequest request) override {
        requests.push_back(std::move(request));
        co_return m_decision;
    }
    std::vector<ApprovalRequest> requests;

private:
    ApprovalDecision m_decision;
};

// Returns a shared pointer of its own, so the tool outlives the temporary list that toolAdapters
// hands in. A name that is not found gives null.
std::shared_ptr<AgentTool> toolNamed(const std::vector<std::shared_ptr<AgentTool>>& tools,
                                     const QString& name) {
    for (const auto& tool : tools)
        if (tool->name() == name)
            return tool;
    return nullptr;
}

TEST_F(MCPManagerTest, AdapterAsksThenCallsTheServer) {
    test::run(manager->configure({everything()}, {}));
    const std::shared_ptr<AgentTool> echo =
        toolNamed(manager->toolAdapters(), QStringLiteral("mcp__everything__echo"));
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->description(), "[MCP everything] Echoes back the input string");
    EXPECT_EQ(echo->parameters()["properties"]["message"]["type"], JSONValue("string"));

    // The second entry belongs to the agent, not to the tool. The approval detail expected below
    // lists the message alone, so it must be taken out before the arguments are shown.
    const JSONValue arguments = JSONValue::object({{"message", "hi"}, {"__tool_call_id", "call-1"}});
    ToolContext context{WorkspaceScope(folder.path())};
    auto denying = std::make_shared<ScriptedApprovals>(ApprovalDecision::deny);
    context.approvals = denying;
    try {
        test::run(echo->execute(arguments, context));
        FAIL() << "a denied call went through";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.message(), "The user declined: calling echo on MCP server everything");
    }
    ASSERT_EQ(denying->requests.size(), 1u);
    EXPECT_EQ(denying->requests[0].kind, ApprovalRequest::Kind::mcp);
    EXPECT_EQ(denying->requests[0].server, "everything");
    EXPECT_EQ(denying->requests[0].tool, "echo");
    EXPECT_EQ(denying->requests[0].detail,
              QString::fromUtf8("everything \u2192 echo\n\n{\n  \"message\": \"hi\"\n}"));

    // Replaces the denying object in the same context, so the decision is the one thing that
    // differs between the refused call and this one.
    context.approvals = std::make_shared<ScriptedApprovals>(ApprovalDecision::allowReadOnly);
    const ToolOutput output = test::run(echo->execute(arguments, context));
    EXPECT_EQ(output.content, "Echo: hi");
    EXPECT_EQ(output.summary, QString::fromUtf8("everything \u00b7 echo"));
    EXPECT_FALSE(output.pendingEdit);

    // Arguments the server rejects come back as the tool's failure.
    try {
        // The approval still allows the call, so a failure has to come from the arguments. The
        // wording is not fixed here, just that there is some.
        test::run(echo->execute(JSONValue(), context));
        FAIL() << "the server accepted a call without its argument";
    } catch (const Error& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
}

// Names and descriptions reach neither the approval nor the model with control characters or
// reordering marks; tools whose names map to one agent name are all kept; a huge list is capped.
TEST_F(MCPManagerTest, HostileToolListsAreCleanedKeptApartAndCapped) {
    test::run(manager->configure(
        {stdioServer(QStringLiteral("h"), QStringLiteral("node"),
                     {test::scriptedServerPath(), QStringLiteral("mcp"), QStringLiteral("hostile")}),
         stdioServer(QStringLiteral("many"), QStringLiteral("node"),
                     {test::scriptedServerPath(), QStringLiteral("mcp"), QStringLiteral("many")})},
        {}));
    EXPECT_EQ(stateOf(QStringLiteral("many")), State::running(MCPClient::maxToolsPerServer));

    const auto tools = manager->toolAdapters();
    // The second server's tools are left out by their prefix. Two names that both map to dup_a
    // stay apart because the later one gets the suffix _2, and the description "second" shows
    // which tool that is.
    QStringList names;
    for (const auto& tool : tools) {
        if (tool->name().startsWith(QLatin1String("mcp__h__")))
            names.append(tool->name());
    }
    EXPECT_EQ(names,
              QStringList({"mcp__h__dup_a", "mcp__h__dup_a_2", "mcp__h__read_file__Allowed___eteled"}));
    EXPECT_EQ(toolNamed(tools, QStringLiteral("mcp__h__dup_a_2"))->description(), "[MCP h] second");

    const std::shared_ptr<AgentTool> hostile =
        toolNamed(tools, QStringLiteral("mcp__h__read_file__Allowed___eteled"));
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->description(), "[MCP h] Reads a file\nsafely");
    ToolContext context{WorkspaceScope(folder.path())};
    auto denying = std::make_shared<ScriptedApprovals>(ApprovalDecision::deny);
    context.approvals = denying;
    EXPECT_THROW(test::run(hostile->execute(JSONValue::object({}), context)), ToolError);
    ASSERT_EQ(denying->requests.size(), 1u);
    // The approval for echo showed the server's own tool name. For this tool it must show the
    // cleaned agent name instead.
    EXPECT_EQ(denying->requests[0].tool, "mcp__h__read_file__Allowed___eteled");
    // U+202E reverses the direction of the text after it, which could make a name read as
    // something else in the approval.
    EXPECT_FALSE(denying->requests[0].detail.contains(QChar(0x202E)));
    // A blank line separates the heading of the detail from the arguments, so a name that brought
    // its own could pose as a separate paragraph.
    EXPECT_FALSE(denying->requests[0].detail.contains(QStringLiteral("\n\nAllowed")));

    // With false, the result is a single line: the direction marks, the zero-width space, the
    // escape character, the line break and the tab all go. Of the colour sequence just the escape
    // character is removed, so "[31m" stays as plain text.
    EXPECT_EQ(
        MCPToolAdapter::displayText(QString::fromUtf8("a\u202Eb\u2066c\u200Bd\x1b[31me\r\nf\tg"), false),
        QStringLiteral("abcd[31mefg"));
    // With true, line breaks and tabs are kept, while the carriage return is still dropped.
    EXPECT_EQ(MCPToolAdapter::displayText(QStringLiteral("line\n\tnext\r"), true),
              QStringLiteral("line\n\tnext"));
}

TEST_F(MCPManagerTest, CallsToolsOverHttp) {
    test::HttpReferenceServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    // The port is known only once the server runs, so it reaches the URL through a placeholder.
    // The variable must be set before configure, where an unset one ends as "Invalid URL".
    qputenv("QUORLAI_TEST_MCP_PORT", QByteArray::number(server.url().port()));
    test::run(
        manager->configure({httpServer(QStringLiteral("remote"),
                                       QStringLiteral("http://127.0.0.1:${env:QUORLAI_TEST_MCP_PORT}/mcp"))},
                           {}));
    ASSERT_EQ(stateOf(QStringLiteral("remote")).kind, State::Kind::running)
        << stateOf(QStringLiteral("remote")).displayText().toStdString();

    const std::shared_ptr<AgentTool> echo =
        toolNamed(manager->toolAdapters(), QStringLiteral("mcp__remote__echo"));
    ASSERT_TRUE(echo);
    ToolContext context{WorkspaceScope(folder.path())};
    // Execution over HTTP takes the same route as over stdio: the adapter asks for approval first,
    // then passes the call on and returns the server's text.
    context.approvals = std::make_shared<ScriptedApprovals>(ApprovalDecision::allowOnce);
    EXPECT_EQ(test::run(echo->execute(JSONValue::object({{"message", "over http"}}), context)).content,
              "Echo: over http");
}

} // namespace
