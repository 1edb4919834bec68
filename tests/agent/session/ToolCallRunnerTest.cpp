/*
 * Checks how ToolCallRunner turns a batch of calls into results, using one echo tool in place of
 * the standard set. The fixture adds a runner to SessionParts, and its run method executes a batch
 * and waits for it. The tests then compare the returned results with the rows that the same calls
 * left in the conversation. The last test needs no session, since narrowing works on a registry
 * and an agent alone.
 */
#include "agent/session/ToolCallRunner.h"

#include "SessionParts.h"
#include "agent/session/AgentSessionRunState.h"
#include "support/TestUtil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

// Answers with its "text" argument.
class EchoArgumentTool : public AgentTool {
public:
    QString name() const override { return QStringLiteral("echo"); }
    QString description() const override { return QStringLiteral("Echoes."); }
    JSONValue parameters() const override {
        return JSONValue::parse(QStringLiteral("{\"type\":\"object\"}"));
    }
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext) override {
        ToolOutput output;
        // Gives the value as JSON, so the string hi comes back with its quotes, as four
        // characters. The call must supply text.
        output.content = arguments.object()->at(QStringLiteral("text")).jsonString();
        output.summary = QStringLiteral("echoed");
        co_return output;
    }
};

struct ToolCallFixture : test::SessionParts {
    // The runner's isCurrent says yes to any run, so no call in these tests is dropped as
    // belonging to a retired one.
    ToolCallRunner runner{{.state = state,
                           .conversation = conversation,
                           .project = project,
                           .registry = ToolRegistry({std::make_shared<EchoArgumentTool>()}),
                           .subagentsEnabled = false,
                           .isCurrent = [](const ToolCallRunner::RunPtr&) { return true; }}};

    std::vector<std::optional<ToolResult>> run(std::vector<ToolCall> calls, HookRunner hooks) {
        // The hooks are the method's own copy, so setting the folder they belong to leaves the
        // caller's object unchanged.
        hooks.projectRoot = folder.path();
        ToolContext context{*scope, nullptr, nullptr, nullptr, {}, nullptr, {}, {}, {}};
        auto task =
            runner.executeToolCalls(std::make_shared<AgentRunState>(), std::move(calls),
                                    ToolRegistry({std::make_shared<EchoArgumentTool>()}), hooks, context);
        return test::run(std::move(task));
    }
};

} // namespace

TEST(ToolCallRunner, EachCallEndsAsAResultTheModelCanReadInItsPlace) {
    ToolCallFixture fixture;
    // An unknown tool, arguments that do not parse, and a good call. The good one comes last to
    // show that earlier failures neither stop the batch nor shift its results.
    const std::vector<ToolCall> calls{
        {"a", "missing", "{}"}, {"b", "echo", "{not json"}, {"c", "echo", "{\"text\":\"hi\"}"}};
    const auto results = fixture.run(calls, {});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0]->isError);
    EXPECT_TRUE(results[0]->content.contains(QStringLiteral("no tool named 'missing'")));
    EXPECT_TRUE(results[1]->isError);
    EXPECT_FALSE(results[2]->isError);
    EXPECT_EQ(results[2]->content, QStringLiteral("\"hi\""));
    // The id of the call is carried over, which is how a result is matched to its call.
    EXPECT_EQ(results[2]->toolCallId, QStringLiteral("c"));
    // One row per call, in the order of the calls.
    ASSERT_EQ(fixture.conversation.timeline().size(), 3u);
    EXPECT_EQ(fixture.conversation.timeline()[0].as<ToolInvocation>()->summary,
              QStringLiteral("Unknown tool"));
    EXPECT_EQ(fixture.conversation.timeline()[2].as<ToolInvocation>()->status,
              ToolInvocation::Status::succeeded);
}

TEST(ToolCallRunner, APreToolHookThatExitsWithTwoBlocksTheCall) {
    ToolCallFixture fixture;
    HookRunner hooks;
    // The hook is tied to the tool named echo, while the echo in its command is the shell's. That
    // command writes to standard error and exits with 2; the text, without its line break, becomes
    // the reason after the hook's name in the result.
    hooks.hooks = {HookDefinition{QStringLiteral("guard"), HookEvent::preToolUse, QStringLiteral("echo"),
                                  QStringLiteral("echo 'not now' >&2; exit 2"), 10,
                                  ProjectConfigOrigin::user}};
    const auto results = fixture.run({{"c", "echo", "{\"text\":\"hi\"}"}}, hooks);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0]->isError);
    EXPECT_EQ(results[0]->content, QStringLiteral("Blocked by hook \"guard\": not now"));
    // The call's row, then the hook's run below it.
    ASSERT_EQ(fixture.conversation.timeline().size(), 2u);
    const auto* row = fixture.conversation.timeline()[0].as<ToolInvocation>();
    // Stops here if the first row is of another kind, because the next line reads through the
    // pointer.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->summary, QStringLiteral("Blocked by hook"));
    EXPECT_TRUE(fixture.conversation.timeline()[1].as<HookRunRecord>());
}

TEST(ToolCallRunner, AnAgentNarrowsTheToolsByNameOrPrefix) {
    const ToolRegistry all({std::make_shared<EchoArgumentTool>()});
    struct Case {
        // No list and an empty list are opposites: the first keeps all tools, the second none.
        std::optional<QStringList> tools;
        std::size_t kept;
    };
    // A trailing star matches by prefix, so ec* keeps echo. Without the star the whole name has to
    // match, so ech keeps nothing.
    for (const Case& c : std::vector<Case>{{std::nullopt, 1},
                                           {QStringList{"ec*"}, 1},
                                           {QStringList{"echo"}, 1},
                                           {QStringList{"ech"}, 0},
                                           {QStringList{}, 0}}) {
        SCOPED_TRACE(c.tools ? c.tools->join(',').toStdString() : "all");
        CustomAgent agent;
        agent.tools = c.tools;
        EXPECT_EQ(ToolCallRunner::narrowed(all, agent).orderedTools().size(), c.kept);
    }
}
