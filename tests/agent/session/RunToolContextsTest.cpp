/*
 * Checks what the tools of a run, and of a subagent inside it, can reach through the ToolContext
 * that RunToolContexts makes. Both contexts come from the same run and config and differ in the
 * subagent description passed last. Lambdas that record or echo show which calls get through. The
 * same contexts are then used again after the run is retired, so the bridges have to check the run
 * at each call, not when they are made.
 */
#include "agent/session/RunToolContexts.h"

#include "SessionParts.h"
#include "base/Launch.h"
#include "support/TestUtil.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

using namespace quorlai;
using namespace quorlai::test;

// The main run's tools reach the session's approvals, plan and subagents; a subagent's are narrower.
// Once the run is retired, every bridge answers as for a stopped run.
TEST(RunToolContexts, ARunsToolsReachTheSessionUntilTheRunIsRetired) {
    SessionParts parts;
    parts.state.setSandboxCommands(true);
    parts.state.setSandboxAllowNetwork(false);
    const auto run = std::make_shared<AgentRunState>();
    // isCurrent reads this by reference, so clearing it later retires the run without making new
    // contexts.
    bool current = true;
    std::vector<std::vector<AgentTask>> plans;
    RunToolContexts contexts{
        {.state = parts.state,
         .approvals = parts.approvals,
         .git = parts.git,
         .isCurrent = [&](const RunToolContexts::RunPtr& candidate) { return current && candidate == run; },
         .recordPlan = [&](std::vector<AgentTask> tasks) { plans.push_back(std::move(tasks)); },
         .runSubagent = [](SubagentRequest request) -> QCoro::Task<ToolOutput> {
             // Echoing the description lets the test see that the request arrived at the session.
             co_return ToolOutput{request.description, {}, {}, {}};
         }}};
    ProjectConfig config;
    config.skills = {
        ProjectSkill{"mine", "", "", "/home/me/skills/mine", ProjectConfigOrigin::user},
        ProjectSkill{"theirs", "", "", parts.folder.filePath("skills/theirs"), ProjectConfigOrigin::project}};
    const ToolContext main = contexts.make(run, *parts.scope, config, std::nullopt);
    const ToolContext sub = contexts.make(run, *parts.scope, config, QStringLiteral("Look"));

    EXPECT_TRUE(main.sandbox.enabled);
    // The user's skill folder becomes a readable root; the project's skill, which lies inside the
    // project folder, adds none.
    EXPECT_EQ(main.readableRoots, QStringList{"/home/me/skills/mine"});
    const std::vector<AgentTask> plan{{1, "One", AgentTask::State::pending}};
    test::run(main.plan->recordPlan(plan));
    test::run(sub.plan->recordPlan(plan));
    EXPECT_EQ(plans.size(), 1u) << "a subagent's plan is not shown";
    ASSERT_TRUE(main.subagents);
    EXPECT_FALSE(sub.subagents);
    EXPECT_EQ(test::run(main.subagents->runSubagent({"t", "Look", "p", std::nullopt, std::nullopt})).content,
              "Look");
    // Shared with the request, which a failing check may leave waiting past the test.
    const auto decision = std::make_shared<std::optional<ApprovalDecision>>();
    const auto ask = [decision](const ToolContext& context) {
        // Cleared before each request, so that a decision left from the previous one cannot
        // satisfy the next wait.
        decision->reset();
        // Launched rather than run to its end, because the request stays open until decide is
        // called further down. The coroutine takes its context and result slot as parameters,
        // which keeps both alive in its own frame after this lambda returns.
        launch(
            [](ToolContext context, std::shared_ptr<std::optional<ApprovalDecision>> out) -> QCoro::Task<> {
                *out = co_await context.approvals->requestApproval(ApprovalRequest::writeFile("a.txt", "+a"));
            }(context, decision));
    };
    ask(sub);
    ASSERT_TRUE(parts.approvals.pending());
    EXPECT_EQ(parts.approvals.pending()->detail, QString::fromUtf8("Subagent \u201CLook\u201D asks:\n\n+a"));
    parts.approvals.decide(ApprovalDecision::allowOnce);
    ASSERT_TRUE(waitUntil([&] { return decision->has_value(); }));
    EXPECT_EQ(*decision, ApprovalDecision::allowOnce);

    current = false;
    ask(main);
    // A retired run's request is denied without entering the queue, so the answer comes with no
    // call to decide.
    EXPECT_FALSE(parts.approvals.pending());
    ASSERT_TRUE(waitUntil([&] { return decision->has_value(); }));
    EXPECT_EQ(*decision, ApprovalDecision::deny);
    test::run(main.plan->recordPlan(plan));
    EXPECT_EQ(plans.size(), 1u);
    // A plan from a retired run is dropped quietly, but a subagent call owes its caller an output,
    // so it ends in CancelledError.
    EXPECT_THROW(test::run(main.subagents->runSubagent({"t", "Look", "p", std::nullopt, std::nullopt})),
                 CancelledError);
}
