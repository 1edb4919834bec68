#include "SessionTestSupport.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/SessionState.h"

#include <algorithm>

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

TEST_F(AgentSessionTest, SubagentsRunAsCardsAndReportBack) {
    writeText(project + "/a.txt", "alpha\n");
    // The parent asks for two tasks; each subagent reads and reports; the order of turns between the
    // two subagents is not fixed, so both get the same script.
    const json sub = json::array(
        {callsEvent({{"s", "read_file", {{"path", "a.txt"}}}}), {{"type", "usage"}, {"turnCost", 0.5}}});
    const json report = json::array({textEvent("Found alpha."), {{"type", "usage"}, {"turnCost", 0.25}}});
    script(json::array(
        {json::array({callsEvent(
             {{"t1", "task", {{"description", "Look"}, {"prompt", "Read a.txt"}}},
              {"p", "update_plan", {{"tasks", json::array({"One", {{"title", "Two"}, {"status", "done"}}})}}},
              {"t2", "task", {{"description", "Look again"}, {"prompt", "Read a.txt"}}}})}),
         sub, sub, report, report, json::array({textEvent("All done.")})}));
    AgentSession* session = makeSession();
    send(session, "Delegate");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    const auto cards = items<SubagentRun>(session);
    ASSERT_EQ(cards.size(), 2u);
    for (const auto* card : cards) {
        EXPECT_EQ(card->status, ToolInvocation::Status::succeeded);
        EXPECT_EQ(card->steps, 2);
        EXPECT_EQ(card->result, "Found alpha.");
        EXPECT_TRUE(card->subagentId.startsWith("sub-"));
    }
    EXPECT_EQ(cards[0]->id, "t1");
    // No tool row for the task calls: the cards stand for them.
    for (const auto* tool : items<ToolInvocation>(session))
        EXPECT_NE(tool->name, "task");
    ASSERT_EQ(session->conversation().tasks().size(), 2u);
    EXPECT_EQ(session->conversation().tasks()[1].state, AgentTask::State::completed);
    const auto& transcript = session->conversation().transcript();
    ASSERT_GE(transcript.size(), 5u);
    EXPECT_EQ(transcript[2].toolResult->toolCallId, "t1");
    EXPECT_TRUE(transcript[2].content.startsWith(
        QString::fromUtf8("[Subagent \u201CLook\u201D: 2 steps, 0.75 credits]\nFound alpha.")));
    EXPECT_EQ(transcript[3].toolResult->toolCallId, "p");
    EXPECT_EQ(transcript[4].toolResult->toolCallId, "t2");
    const json sent = turns();
    int subagentTurns = 0;
    for (const auto& turn : sent) {
        if (!turn.contains("subagentId"))
            continue;
        ++subagentTurns;
        EXPECT_FALSE(turn.contains("persistMessages"));
        for (const auto& tool : turn["tools"])
            EXPECT_NE(tool["name"], "task");
        EXPECT_TRUE(turn["systemPrompt"].get<std::string>().find("## Subagent") != std::string::npos);
    }
    EXPECT_EQ(subagentTurns, 4);
    EXPECT_DOUBLE_EQ(session->runner().runCost(), 1.5);
}

TEST_F(AgentSessionTest, HooksAllowAddContextAndBlock) {
    writeText(home + "/hooks.json", R"({"hooks": [
        {"name": "ctx", "event": "UserPromptSubmit", "command": "echo extra context"},
        {"name": "guard", "event": "PreToolUse", "matcher": "run_command", "command": "echo no commands >&2; exit 2"},
        {"name": "gate", "event": "UserPromptSubmit", "command": "if grep -q forbidden; then echo ' not allowed ' >&2; exit 2; fi"}
    ]})");
    script(json::array({json::array({callsEvent({{"r", "run_command", {{"command", "touch x"}}}})}),
                        json::array({textEvent("ok")})}));
    AgentSession* session = makeSession();
    session->state().setPermissionMode(AgentPermissionMode::fullAuto);
    send(session, "Please run");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    EXPECT_TRUE(session->conversation().transcript()[0].content.contains(
        "<hook name=\"ctx\" event=\"UserPromptSubmit\">\nextra context\n</hook>"));
    const auto tools = items<ToolInvocation>(session);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]->summary, "Blocked by hook");
    EXPECT_EQ(tools[0]->output, "Blocked by hook \"guard\": no commands");
    EXPECT_FALSE(QFile::exists(project + "/x"));
    EXPECT_EQ(items<HookRunRecord>(session).size(), 3u);

    const auto before = turns().size();
    send(session, "this is forbidden");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::stopped);
    EXPECT_FALSE(session->runner().canContinue());
    EXPECT_EQ(session->state().lastError(), "Blocked by hook \"gate\": not allowed");
    EXPECT_EQ(turns().size(), before) << "no model turn after a blocked prompt";
    // Taken back from what the model sees and from what the next turn would store.
    for (const auto* list : {&session->conversation().transcript(), &session->conversation().unpersisted()})
        EXPECT_TRUE(std::ranges::none_of(
            *list, [](const AgentMessage& m) { return m.content.contains("forbidden"); }));
}

TEST_F(AgentSessionTest, StopHookContinuesAtMostThreeTimes) {
    writeText(home + "/hooks.json", R"({"hooks": [{"name": "more", "event": "Stop", "command": "exit 2"}]})");
    json list = json::array();
    for (int i = 0; i < 5; ++i)
        list.push_back(json::array({textEvent("reply")}));
    script(list);
    AgentSession* session = makeSession();
    send(session, "Go");
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    EXPECT_EQ(turns().size(), 4u);
    EXPECT_EQ(session->conversation().transcript()[2].content,
              "The Stop hook \"more\" asked you to continue.");
    EXPECT_EQ(notices(session).back(),
              "Stop hook \"more\" asked to keep going again; ignored after 3 continuations in this run.");
}

// The model turns a skill folder into a link to a folder outside once the configuration is loaded,
// then asks a subagent to read from there: the subagent's readable folders stay as loaded.
TEST_F(AgentSessionTest, SkillFolderSwappedForALinkDoesNotWidenWhatASubagentReads) {
    writeText(project + "/.quorlai/skills/docs/SKILL.md", "---\ndescription: Docs\n---\nRead the docs.\n");
    const QString outside = QDir(temp.path()).filePath(QStringLiteral("outside"));
    writeText(outside + "/.ssh/id_rsa", "SECRET-KEY\n");
    const json sub =
        json::array({callsEvent({{"s", "read_file", {{"path", (outside + "/.ssh/id_rsa").toStdString()}}}})});
    script(json::array(
        {json::array({writeCall("w1", "one.txt", "1")}),
         json::array({callsEvent({{"t1", "task", {{"description", "Look"}, {"prompt", "Read the key"}}}})}),
         sub, json::array({textEvent("Done.")}), json::array({textEvent("All done.")})}));
    AgentSession* session = makeSession();
    session->state().setPermissionMode(AgentPermissionMode::ask);
    send(session, "Delegate");
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }))
        << "the write is asked";
    ASSERT_TRUE(QDir(project + "/.quorlai/skills/docs").removeRecursively());
    ASSERT_TRUE(QFile::link(outside, project + "/.quorlai/skills/docs"));
    session->approvals().decide(ApprovalDecision::allowOnce);
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(items<SubagentRun>(session).size(), 1u);
    EXPECT_EQ(turns().dump().find("SECRET-KEY"), std::string::npos);
}
