/*
 * Runs whole agent turns against a scripted service and checks three records of the same run: the
 * timeline the user sees, the transcript sent to the model, and the requests the service received.
 * Each test scripts its replies before it sends a prompt, and reads results only after
 * finished(session). A reply with tool calls leads to another request that carries the tool
 * results; a reply without calls ends the run.
 */
#include "agent/session/AgentRunLoop.h"

#include "SessionTestSupport.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/session/SessionState.h"

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

TEST_F(AgentSessionTest, ReadsAFileAndReportsInTwoSteps) {
    writeText(project + "/notes.txt", "hello from the project\n");
    // Each inner array is the event stream of one reply, used in order. The second has no done
    // event, and the run still succeeds.
    script(json::array({json::array({{{"type", "start"}, {"model", "m"}},
                                     textEvent("Reading"),
                                     textEvent(" it."),
                                     callsEvent({{"c1", "read_file", {{"path", "notes.txt"}}}}),
                                     {{"type", "usage"}, {"turnCost", 0.25}},
                                     {{"type", "done"}}}),
                        json::array({textEvent("It says hello."),
                                     {{"type", "usage"}, {"turnCost", 0.1}, {"runCost", 0.4}}})}));
    AgentSession* session = makeSession();
    QSignalSpy persisted(session, &AgentSession::persistenceDidChange);
    send(session, "What does notes.txt say?");
    EXPECT_TRUE(session->runner().isRunning());
    ASSERT_TRUE(finished(session));

    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    EXPECT_FALSE(session->runner().canContinue());
    EXPECT_EQ(session->state().title(), "What does notes.txt say?");
    // The runCost reported by the service wins over the sum of the turn costs, which would be 0.25
    // + 0.1 = 0.35.
    EXPECT_DOUBLE_EQ(session->runner().runCost(), 0.4);
    const auto tools = items<ToolInvocation>(session);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]->id, "c1");
    EXPECT_EQ(tools[0]->status, ToolInvocation::Status::succeeded);
    EXPECT_TRUE(tools[0]->output->contains("hello from the project"));
    const auto texts = items<AgentTimelineItem::AssistantText>(session);
    ASSERT_EQ(texts.size(), 2u);
    // The two text events of one reply are joined into a single timeline item.
    EXPECT_EQ(texts[0]->text, "Reading it.");
    EXPECT_FALSE(texts[0]->isStreaming);

    // user, assistant with the call, tool result, final assistant.
    const auto& transcript = session->conversation().transcript();
    ASSERT_EQ(transcript.size(), 4u);
    EXPECT_EQ(transcript[1].toolCalls->size(), 1u);
    EXPECT_EQ(transcript[2].toolResult->toolCallId, "c1");
    EXPECT_FALSE(transcript[3].toolCalls.has_value());
    EXPECT_TRUE(session->conversation().unpersisted().empty());

    const json sent = turns();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["persistMessages"].size(), 1u);
    EXPECT_EQ(sent[0]["toolChoice"], "auto");
    EXPECT_TRUE(sent[0]["systemPrompt"].get<std::string>().find("\"project\" on Linux.") !=
                std::string::npos);
    // The second request repeats the whole conversation so far (user, assistant, tool result) in
    // messages, while persistMessages holds only what still has to be stored.
    EXPECT_EQ(sent[1]["messages"].size(), 3u);
    EXPECT_EQ(sent[1]["persistMessages"].size(), 1u); // the tool result
    EXPECT_EQ(sent[1]["persistMessages"][0]["role"], "tool");
    EXPECT_GE(persisted.count(), 2);
}

TEST_F(AgentSessionTest, EmptyAndRepeatedCallIdsAreAnsweredByPosition) {
    writeText(project + "/a.txt", "A\n");
    // Two calls share the empty id, so an id lookup could not tell their results apart; the
    // results have to follow the order of the calls.
    script(json::array({json::array({callsEvent({{"", "read_file", {{"path", "a.txt"}}},
                                                 {"", "read_file", {{"path", "missing.txt"}}},
                                                 {"x", "no_such_tool", json::object()}})}),
                        json::array({textEvent("done")})}));
    AgentSession* session = makeSession();
    send(session, "Read");
    ASSERT_TRUE(finished(session));
    const auto& transcript = session->conversation().transcript();
    // User, assistant with three calls, three tool results, final assistant: results sit at 2 to 4
    // in call order.
    ASSERT_EQ(transcript.size(), 6u);
    EXPECT_TRUE(transcript[2].content.contains("A"));
    EXPECT_FALSE(transcript[2].toolResult->isError);
    EXPECT_TRUE(transcript[3].toolResult->isError);
    EXPECT_EQ(transcript[4].content, "Error: no tool named 'no_such_tool' is available.");
    const auto tools = items<ToolInvocation>(session);
    ASSERT_EQ(tools.size(), 3u);
    // An empty id is replaced by a generated one, different for each call.
    EXPECT_TRUE(tools[0]->id.startsWith("call-"));
    EXPECT_NE(tools[0]->id, tools[1]->id);
    EXPECT_EQ(tools[2]->summary, "Unknown tool");
}

TEST_F(AgentSessionTest, ServiceErrorsFailTheRunAndKeepUnstoredMessages) {
    // The object form with "events" scripts a reply that is nothing but an error event.
    script(json::array({json{
        {"events",
         json::array({{{"type", "error"}, {"error", "no money"}, {"code", "INSUFFICIENT_CREDITS"}}})}}}));
    AgentSession* session = makeSession();
    send(session, "Hi");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::failed);
    EXPECT_EQ(session->state().lastError(), "You have run out of credits.");
    EXPECT_TRUE(session->runner().canContinue());
    // The prompt stays marked as unstored after the failure, so a later turn can still hand it
    // over.
    EXPECT_EQ(session->conversation().unpersisted().size(), 1u);
    EXPECT_EQ(notices(session).back(), "You have run out of credits.");
}
