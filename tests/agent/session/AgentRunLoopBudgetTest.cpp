/*
 * Drives a bare AgentRunLoop through its budget and stop rules without starting a run. IdleRunLoop
 * wires the loop to the SessionParts objects and to callbacks of which only setStatus leaves a
 * trace. Each test builds its own fixture, so cost, budget and approvals do not carry over.
 */
#include "SessionParts.h"
#include "agent/session/AgentRunLoop.h"
#include "base/Launch.h"
#include "support/Wait.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace quorlai;
using namespace quorlai::test;

namespace {

// A run loop with nothing running: no service behind it.
struct IdleRunLoop : SessionParts {
    std::vector<AgentRunStatus> statuses;
    // Declared after statuses, so the vector its callback appends to is built before the loop and
    // destroyed after it.
    AgentRunLoop loop{{.state = state,
                       .conversation = conversation,
                       .approvals = approvals,
                       .project = project,
                       .git = git},
                      {.key = "KEY",
                       .setStatus = [this](AgentRunStatus status) { statuses.push_back(status); },
                       .recordPlan = [](std::vector<AgentTask>) {},
                       .runNextQueuedPrompt = [] { return false; }}};
};

} // namespace

TEST(AgentRunLoop, TheBudgetTakesOnlyAPositiveAmountAndHoldsAPausedRun) {
    IdleRunLoop fixture;
    AgentRunLoop& loop = fixture.loop;
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        // setBudgetCredits returns an error when it refuses and nullopt when it accepts, so a true
        // value here means refused.
        EXPECT_TRUE(loop.setBudgetCredits(bad));
        EXPECT_EQ(loop.budgetCredits(), std::nullopt);
    }
    int changes = 0;
    QObject::connect(&loop, &AgentRunLoop::canContinueChanged, [&] { ++changes; });
    loop.setCanContinue(true);
    loop.setRunCost(5);
    EXPECT_TRUE(loop.canContinue());
    // Spent as much as the budget allows: the paused run stays paused until the budget is raised.
    EXPECT_EQ(loop.setBudgetCredits(5.0), std::nullopt);
    EXPECT_FALSE(loop.canContinue());
    EXPECT_EQ(loop.setBudgetCredits(6.0), std::nullopt);
    EXPECT_TRUE(loop.canContinue());
    // One signal per visible change: on by setCanContinue, off when the budget of 5 meets the cost
    // of 5, on again at 6.
    EXPECT_EQ(changes, 3);
    // A new conversation spends nothing yet and runs under a new id.
    const QString runID = loop.runID();
    loop.reset();
    EXPECT_EQ(loop.runCost(), 0);
    EXPECT_NE(loop.runID(), runID);
}

TEST(AgentRunLoop, StopWithNothingRunningOnlyRefusesWaitingApprovals) {
    IdleRunLoop fixture;
    std::optional<ApprovalDecision> answer;
    // The lambda captures nothing because the closure is a temporary that ends before the
    // coroutine does; the pointers are parameters, which are kept in the coroutine frame.
    launch([](ApprovalQueue* queue, std::optional<ApprovalDecision>* out) -> QCoro::Task<> {
        *out = co_await queue->request(ApprovalRequest::writeFile("a", ""));
    }(&fixture.approvals, &answer));
    ASSERT_TRUE(fixture.approvals.pending());
    fixture.loop.stop();
    EXPECT_EQ(answer, ApprovalDecision::deny);
    EXPECT_FALSE(fixture.approvals.pending());
    EXPECT_FALSE(fixture.loop.isRunning());
    EXPECT_FALSE(fixture.loop.canContinue());
    EXPECT_TRUE(fixture.statuses.empty());
    EXPECT_TRUE(fixture.conversation.timeline().empty());
}
