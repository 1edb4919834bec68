/*
 * Checks how one model turn is streamed: scripted events go in, and text, usage and tool calls
 * come out. The fixture joins a conversation, a scripted service and a run, and hands them to the
 * stream as callbacks. A test pushes the turn's events into the script before it runs the
 * coroutine to its end. Plain streaming reports through callbacks, while the reply variant also
 * writes its text into the conversation's timeline.
 */
#include "agent/session/AgentTurnStream.h"

#include "SessionParts.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace quorlai;
using namespace quorlai::test;

namespace {

// std::nullopt marks a field the piece does not carry, so a test can send the arguments before the
// name or split them over pieces.
AgentStreamEvent callPiece(qint64 index, std::optional<QString> id, std::optional<QString> name,
                           std::optional<QString> arguments) {
    return {AgentStreamEvent::ToolCallDelta{index, std::move(id), std::move(name), std::move(arguments)}};
}

struct TurnStreamFixture : SessionParts {
    ScriptedTurns script;
    // The isCurrent callback compares pointers, so another run with equal contents would not count
    // as current. The callbacks hold the fixture's address, so it must stay where it was built.
    AgentTurnStream::RunPtr run = std::make_shared<AgentRunState>();
    AgentTurnStream turns{
        {.conversation = conversation,
         .open = [this](AgentTurnRequest request) { return script.open(std::move(request)); },
         .isCurrent = [this](const AgentTurnStream::RunPtr& candidate) { return candidate == run; },
         .account =
             [] {
                 return AgentTurnStream::RunAccount{4.0, 1.5, QStringLiteral("RUN")};
             }}};
};

} // namespace

// The calls of a reply arrive as pieces by index, as complete lists, or both: what the run acts on
// is the last complete list, else the named pieces in index order.
TEST(AgentTurnStream, ToolCallsAreTheLastCompleteListElseTheNamedPiecesInIndexOrder) {
    struct Case {
        const char* name;
        std::vector<AgentStreamEvent> events;
        std::vector<ToolCall> calls;
    };
    // In "pieces", index 1 arrives first and is completed last: its two argument pieces join to
    // {"pattern":"x"}, and its call still comes second, behind index 0.
    const std::vector<Case> cases{
        {"pieces",
         {callPiece(1, "b", "grep", "{\"pattern\":"), callPiece(0, "a", "read_file", "{}"),
          callPiece(1, std::nullopt, std::nullopt, "\"x\"}")},
         {{"a", "read_file", "{}"}, {"b", "grep", "{\"pattern\":\"x\"}"}}},
        {"a piece named late keeps its arguments",
         {callPiece(0, std::nullopt, std::nullopt, "{}"), callPiece(0, "c", "glob", std::nullopt)},
         {{"c", "glob", "{}"}}},
        {"an unnamed piece is no call", {callPiece(0, "x", std::nullopt, "{}")}, {}},
        {"a complete list wins",
         {callPiece(0, "a", "read_file", "{}"), completeCalls({{"z", "glob", "{\"pattern\":\"*\"}"}})},
         {{"z", "glob", "{\"pattern\":\"*\"}"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnStreamFixture fixture;
        fixture.script.turns.push_back(c.events);
        std::vector<ToolCall> received;
        auto turn = fixture.turns.stream(
            fixture.run, {}, [](const QString&) {}, [](const AgentUsage&) {}, &received);
        const AgentTurnStream::Reply reply = test::run(std::move(turn));
        EXPECT_EQ(reply.second, c.calls);
        EXPECT_EQ(received, c.calls);
    }
}

TEST(AgentTurnStream, TextGrowsByItsPiecesAndAFailureEndsTheTurn) {
    TurnStreamFixture fixture;
    // The empty piece must not cause a text callback: three pieces give two texts, "Hel" and
    // "Hello", each holding the whole text so far.
    fixture.script.turns.push_back({textDelta("Hel"), textDelta(""), textDelta("lo"), turnCost(0.25, 1.0)});
    QStringList texts;
    std::vector<AgentUsage> usages;
    auto turn = fixture.turns.stream(
        fixture.run, fixture.turns.request(7, "m", {}, ToolRegistry(), "prompt"),
        [&](const QString& text) { texts << text; },
        [&](const AgentUsage& usage) { usages.push_back(usage); });
    EXPECT_EQ(test::run(std::move(turn)).first, "Hello");
    EXPECT_EQ(texts, QStringList({"Hel", "Hello"}));
    ASSERT_EQ(usages.size(), 1u);
    EXPECT_EQ(usages[0].runCost, 1.0);
    // Every turn tells the service of its run.
    ASSERT_EQ(fixture.script.requests.size(), 1u);
    EXPECT_EQ(fixture.script.requests[0].budgetCredits, 4.0);
    EXPECT_EQ(fixture.script.requests[0].spentThisRun, 1.5);
    EXPECT_EQ(fixture.script.requests[0].runId, "RUN");
    EXPECT_EQ(fixture.script.requests[0].toolChoice, "auto");

    fixture.script.turns.push_back({textDelta("Par"), {AgentStreamEvent::Failure{"broken", std::nullopt}}});
    // The failure leaves the coroutine as an exception, after the piece before it has reached the
    // timeline.
    auto failing = fixture.turns.streamReply(fixture.run, {}, [](const AgentUsage&) {});
    try {
        test::run(std::move(failing));
        FAIL() << "the turn should fail";
    } catch (const AgentServiceError& error) {
        EXPECT_EQ(error.message(), "broken");
    }
    // The reply's row ends where it broke off; the transcript gets nothing of it.
    ASSERT_EQ(fixture.conversation.timeline().size(), 1u);
    const auto* row = fixture.conversation.timeline()[0].as<AgentTimelineItem::AssistantText>();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text, "Par");
    EXPECT_FALSE(row->isStreaming);
    EXPECT_TRUE(fixture.conversation.transcript().empty());
    EXPECT_FALSE(fixture.run->turnOpen);
}
