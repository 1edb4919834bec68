/*
 * Runs SubagentRunner on scripted model turns and real tools, and checks both sides of its
 * outcome: the text the parent run's model reads and the card left in the conversation. The
 * fixture feeds ScriptedTurns into an AgentTurnStream, then gives that stream and a ToolCallRunner
 * to the SubagentRunner, all sharing one isCurrent. Calling start runs a subagent to its end and
 * either returns its output or lets its exception out. Script, budget and agents must therefore be
 * set before start, and the table tests build a new fixture for each case.
 */
#include "agent/session/SubagentRunner.h"

#include "SessionParts.h"
#include "agent/session/AgentTurnStream.h"
#include "agent/session/ToolCallRunner.h"
#include "support/TestUtil.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace quorlai;
using namespace quorlai::test;

namespace {

// A run's subagents with scripted model turns and the standard tools, in a project holding a.txt.
struct SubagentFixture : SessionParts {
    using RunPtr = SubagentRunner::RunPtr;

    ScriptedTurns script;
    RunPtr run = std::make_shared<AgentRunState>();
    // The parent run's total, which the subagent reads and writes back through the two callbacks
    // below.
    double runCost = 0;
    // Empty while there is budget left; a test fills it to have the subagent refused.
    std::optional<AgentServiceError> spent;
    // Must be declared above tools, turns and subagents, which copy it while they are being
    // constructed.
    std::function<bool(const RunPtr&)> isCurrent = [this](const RunPtr& candidate) {
        return candidate == run;
    };
    ToolCallRunner tools{{.state = state,
                          .conversation = conversation,
                          .project = project,
                          .registry = ToolRegistry::standard(false),
                          .subagentsEnabled = false,
                          .isCurrent = isCurrent}};
    AgentTurnStream turns{
        {.conversation = conversation,
         .open = [this](AgentTurnRequest request) { return script.open(std::move(request)); },
         .isCurrent = isCurrent,
         .account = [] { return AgentTurnStream::RunAccount{}; }}};
    SubagentRunner subagents{{.conversation = conversation,
                              .turns = turns,
                              .tools = tools,
                              .isCurrent = isCurrent,
                              .budgetSpent = [this] { return spent; },
                              .runCost = [this] { return runCost; },
                              .setRunCost = [this](double cost) { runCost = cost; },
                              .publishEdits = [](RunPtr) -> QCoro::Task<> { co_return; }}};
    AgentRunEnvironment environment;

    SubagentFixture() {
        QFile file(folder.filePath("a.txt"));
        if (file.open(QIODevice::WriteOnly))
            file.write("alpha\n");
        // The model a subagent uses unless it is started as a custom agent that names its own.
        environment.model = "parent-model";
        environment.scope = *scope;
        environment.hooks.projectRoot = folder.path();
    }

    ToolOutput start(std::optional<QString> agent = std::nullopt) {
        // Carries the token of the run itself, so cancelling the run also shows in this context.
        ToolContext context{*scope, nullptr, nullptr, nullptr, {}, nullptr, {}, {}, run->cancel.token()};
        return test::run(
            subagents.run(run, environment, {"t1", "Look", "Read a.txt", agent, std::nullopt}, context));
    }

    // Null unless the timeline holds exactly one item and that item is a subagent's card. Tests
    // that read the card thus also prove that the subagent's own replies and tool calls add no
    // rows to the parent's conversation.
    const SubagentRun* card() const {
        const auto& timeline = conversation.timeline();
        return timeline.size() == 1 ? timeline[0].as<SubagentRun>() : nullptr;
    }
};

const ToolCall readA{"r", "read_file", "{\"path\":\"a.txt\"}"};

} // namespace

TEST(SubagentRunner, StopsAtItsStepLimitWithWhatItLastSaid) {
    SubagentFixture fixture;
    // One turn more than the limit is scripted, so the stop comes from the limit and not from the
    // script running out.
    for (int i = 1; i <= SubagentRunner::stepLimit + 1; ++i)
        fixture.script.turns.push_back(
            {textDelta(QStringLiteral("Step %1").arg(i)), completeCalls({readA}), turnCost(0.1)});
    const ToolOutput output = fixture.start();
    EXPECT_EQ(output.content,
              QString::fromUtf8(
                  "[Subagent \u201CLook\u201D: 25 steps, 2.50 credits, stopped at the 25-step limit]\n"
                  "Step 25"));
    EXPECT_EQ(output.summary, QString::fromUtf8("25 steps \u00B7 2.50 credits"));
    // 25 turns at 0.1 make 2.5; the tolerance is there because 0.1 has no exact binary form and
    // the error adds up.
    EXPECT_NEAR(fixture.runCost, 2.5, 1e-9);
    ASSERT_EQ(fixture.script.requests.size(), 25u);
    // Each turn sends the subagent's own transcript: its task, then each reply and its tool result.
    const AgentTurnRequest& last = fixture.script.requests.back();
    // The task is 1 message and the 24 finished steps add 2 each, 1 + 48 = 49. The reply and tool
    // result of step 25 come after this request was sent.
    ASSERT_EQ(last.messages.size(), 49u);
    // The newest message is the result of reading a.txt, which shows that the tool really ran.
    EXPECT_TRUE(last.messages.back().content.contains("alpha"));
    EXPECT_EQ(last.model, "parent-model");
    EXPECT_TRUE(last.subagentId && last.subagentId->startsWith("sub-"));
    EXPECT_FALSE(last.persistMessages);
    const SubagentRun* card = fixture.card();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->status, ToolInvocation::Status::succeeded);
    EXPECT_EQ(card->steps, 25);
    EXPECT_EQ(card->result, "Step 25");
}

// What the run's model reads when the subagent ends by itself.
TEST(SubagentRunner, ReportsItsLastWordsOrSaysItHadNone) {
    // Longer than the limit of 20 * 1024 = 20480 bytes; each x is one byte, so the model's copy
    // loses the last 9520.
    const QString longText(30000, QLatin1Char('x'));
    struct Case {
        const char* name;
        std::vector<std::vector<AgentStreamEvent>> turns;
        QString content;
        QString cardResult;
    };
    // The model's text starts with a header line that the card leaves out. The two also differ
    // when nothing was said, where each has its own wording, and for a long report, which is cut
    // for the model but whole on the card. A turn without events still counts as a step, and turns
    // without a usage event cost 0.00.
    const std::vector<Case> cases{
        {"a final message",
         {{textDelta("Found alpha."), turnCost(0.5)}},
         QString::fromUtf8("[Subagent \u201CLook\u201D: 1 step, 0.50 credits]\nFound alpha."),
         "Found alpha."},
        {"an empty last reply falls back to the one before",
         {{textDelta("Reading."), completeCalls({readA})}, {}},
         QString::fromUtf8("[Subagent \u201CLook\u201D: 2 steps, 0.00 credits]\nReading."),
         "Reading."},
        {"nothing said",
         {{}},
         QString::fromUtf8("[Subagent \u201CLook\u201D: 1 step, 0.00 credits]\n(no final message)"),
         "(The subagent finished without a final message.)"},
        {"a long report is cut at 20 KB",
         {{textDelta(longText)}},
         QString::fromUtf8("[Subagent \u201CLook\u201D: 1 step, 0.00 credits]\n") +
             QString(20480, QLatin1Char('x')) + QString::fromUtf8("\n\u2026 report truncated at 20 KB."),
         longText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubagentFixture fixture;
        for (const auto& turn : c.turns)
            fixture.script.turns.push_back(turn);
        EXPECT_EQ(fixture.start().content, c.content);
        ASSERT_TRUE(fixture.card());
        EXPECT_EQ(fixture.card()->result, c.cardResult);
    }
}

// A named agent picks the model and narrows the tools; the prompt says it is a subagent.
TEST(SubagentRunner, ANamedAgentChoosesTheModelAndTheTools) {
    SubagentFixture fixture;
    CustomAgent reader;
    reader.name = "Reader";
    reader.model = "agent-model";
    reader.tools = QStringList{"read_file"};
    reader.body = "Only read.";
    // The agent is requested by name alone, so it has to be in the environment's config before
    // start.
    fixture.environment.config.agents = {reader};
    fixture.script.turns.push_back({textDelta("Done.")});
    fixture.start(QStringLiteral("Reader"));
    ASSERT_EQ(fixture.script.requests.size(), 1u);
    const AgentTurnRequest& request = fixture.script.requests[0];
    EXPECT_EQ(request.model, "agent-model");
    ASSERT_TRUE(request.tools);
    ASSERT_EQ(request.tools->size(), 1u);
    EXPECT_EQ(request.tools->front().name, "read_file");
    // The agent's instructions go in under their own heading, next to the general subagent section
    // and not in place of it.
    EXPECT_TRUE(request.systemPrompt->contains("## Agent: Reader\n\nOnly read."));
    EXPECT_TRUE(request.systemPrompt->contains("## Subagent"));
    EXPECT_EQ(fixture.card()->agentName, "Reader");
}

// A subagent that cannot go on fails as a tool error the run's model reads, and its card says why;
// a stopped run stops it as stopped.
TEST(SubagentRunner, FailuresEndTheCardAndReachTheModelAsToolErrors) {
    struct Case {
        const char* name;
        std::function<void(SubagentFixture&)> arrange;
        std::optional<QString> agent;
        std::optional<QString> error; // none: stopped
        // None means that no card may exist: an unknown agent is refused before one is added.
        std::optional<QString> cardResult;
    };
    const std::vector<Case> cases{
        {"an unknown agent", [](SubagentFixture&) {}, QStringLiteral("Nobody"),
         "Argument 'agent' is invalid: no custom agent named 'Nobody'.", std::nullopt},
        {"a broken turn",
         [](SubagentFixture& f) {
             // Some text arrives before the failure, yet the card has to show the error and not
             // the partial reply.
             f.script.turns.push_back({textDelta("Hm"), {AgentStreamEvent::Failure{"broken", std::nullopt}}});
         },
         std::nullopt, QString::fromUtf8("Subagent \u201CLook\u201D failed: broken"), "broken"},
        {"a spent budget",
         [](SubagentFixture& f) {
             // No turns are scripted, so if the budget went unchecked the subagent would get an
             // empty reply and end normally, which the test reports as a failure.
             f.spent = AgentServiceError::budgetExceeded("No credits left for this run.");
         },
         std::nullopt, QString::fromUtf8("Subagent \u201CLook\u201D failed: No credits left for this run."),
         "No credits left for this run."},
        {"a stopped run", [](SubagentFixture& f) { f.run->cancel.cancel(); }, std::nullopt, std::nullopt,
         "Stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubagentFixture fixture;
        c.arrange(fixture);
        try {
            fixture.start(c.agent);
            // Not fatal, so the card is still checked below.
            ADD_FAILURE() << "the subagent should not succeed";
        } catch (const ToolError& error) {
            // An empty optional equals no string, so a case that expects a stop also fails if it
            // ends in a ToolError.
            EXPECT_EQ(error.errorDescription(), c.error);
        } catch (const CancelledError&) {
            EXPECT_FALSE(c.error);
        }
        if (c.cardResult) {
            ASSERT_TRUE(fixture.card());
            // A stopped subagent ends as failed too; its result text is what sets it apart.
            EXPECT_EQ(fixture.card()->status, ToolInvocation::Status::failed);
            EXPECT_EQ(fixture.card()->result, c.cardResult);
        } else {
            EXPECT_TRUE(fixture.conversation.timeline().empty());
        }
    }
}
