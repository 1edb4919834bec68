/*
 * Checks the queue that puts an agent's approval requests before the user one at a time. Each
 * request is a suspended coroutine; it resumes when the user decides, when a standing permission
 * covers it, or when the queue denies everything or is destroyed. The helpers start such requests
 * without waiting and keep each answer in a shared slot, empty until the decision comes. The
 * standing permissions come from the session's mode and switches, from "allow always" and from an
 * allowance that lasts for one step, and autoDecision tells what they give without queueing
 * anything.
 */
#include "agent/session/ApprovalQueue.h"

#include "agent/session/SessionState.h"
#include "base/Launch.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <memory>

using namespace quorlai;
using namespace quorlai::test;

namespace {

using ApprovalAnswer = std::shared_ptr<std::optional<ApprovalDecision>>;

// The session's mode and switches as the queue reads them, and whether every command reads as read-only.
struct ApprovalSwitches {
    // The queue is built on this object, so the tests change its answers through the state instead
    // of passing a mode to the queue.
    SessionState state{std::nullopt, QString(), {}};
    bool readOnly = false;

    explicit ApprovalSwitches(AgentPermissionMode mode = AgentPermissionMode::ask, bool assisted = false,
                              bool readOnly = false)
        : readOnly(readOnly) {
        state.setPermissionMode(mode);
        state.setAssistedApprovals(assisted);
    }
    // The returned check holds this object's address, so the switches must outlive the queue; the
    // tests declare them first for that reason.
    ApprovalQueue::ReadOnlyCheck readOnlyCheck() {
        return [this](const QString&, const QString&) { return readOnly; };
    }
};

// Starts a request the way a tool call does and keeps its answer when it comes.
ApprovalAnswer askQueue(ApprovalQueue& queue, ApprovalRequest request) {
    auto answer = std::make_shared<std::optional<ApprovalDecision>>();
    // The lambda captures nothing and takes what it needs as parameters. Parameters are moved into
    // the coroutine's frame, while captures would stay in the temporary lambda, which is gone once
    // the request suspends.
    launch([](ApprovalQueue* queue, ApprovalRequest request, ApprovalAnswer answer) -> QCoro::Task<> {
        *answer = co_await queue->request(std::move(request));
    }(&queue, std::move(request), answer));
    return answer;
}

} // namespace

TEST(ApprovalQueue, ShowsOneRequestAtATimeAndRemembersAllowAlways) {
    ApprovalSwitches switches;
    ApprovalQueue queue(switches.state, switches.readOnlyCheck());
    int presenceChanges = 0;
    QObject::connect(&queue, &ApprovalQueue::presenceChanged, [&] { ++presenceChanges; });
    const ApprovalRequest firstWrite = ApprovalRequest::writeFile("a.txt", "diff");
    const ApprovalRequest command = ApprovalRequest::runCommand("make", "/p", "");
    const ApprovalAnswer first = askQueue(queue, firstWrite);
    const ApprovalAnswer second = askQueue(queue, command);
    // This write waits behind the command, so it can show that "allow always" reaches requests
    // queued before the decision was made.
    const ApprovalAnswer third = askQueue(queue, ApprovalRequest::writeFile("b.txt", "diff"));
    ASSERT_TRUE(queue.pending());
    EXPECT_EQ(queue.pending()->id, firstWrite.id);
    // Only the first request became visible; queueing two more behind it sends no signal.
    EXPECT_EQ(presenceChanges, 1);

    // An answer to a request the user no longer sees changes nothing.
    queue.decide(command.id, ApprovalDecision::allowOnce);
    EXPECT_EQ(queue.pending()->id, firstWrite.id);

    // "Allow always" for writes answers the queued write as well once its turn comes.
    queue.decide(firstWrite.id, ApprovalDecision::allowAlways);
    ASSERT_TRUE(queue.pending());
    EXPECT_EQ(queue.pending()->id, command.id);
    // Dismissing a request without an answer counts as a denial, as the second answer below shows.
    queue.dismiss(command.id);
    EXPECT_FALSE(queue.pending());
    // The answers may arrive through the event loop after decide() has returned. The wait must
    // succeed before the double dereferences below, which need a value in each slot.
    ASSERT_TRUE(waitUntil([&] { return first->has_value() && second->has_value() && third->has_value(); }));
    EXPECT_EQ(**first, ApprovalDecision::allowAlways);
    EXPECT_EQ(**second, ApprovalDecision::deny);
    EXPECT_EQ(**third, ApprovalDecision::allowOnce);
    // Each answer takes the shown request away before the next one shows.
    EXPECT_EQ(presenceChanges, 4);

    queue.forgetAlwaysAllowed();
    EXPECT_EQ(queue.autoDecision(ApprovalRequest::writeFile("c.txt", "diff")), std::nullopt);
}

// Allowing a command for the step answers the step's later commands, but not one with a risk warning, one
// outside the sandbox or an edit; the next step asks again.
TEST(ApprovalQueue, AllowingTheStepAnswersItsOtherPlainCommandsUntilItEnds) {
    ApprovalSwitches switches;
    ApprovalQueue queue(switches.state, switches.readOnlyCheck());
    const ApprovalRequest shown = ApprovalRequest::runCommand("ls src | wc -l", "/p", "");
    const ApprovalRequest warned = ApprovalRequest::runCommand("rm -rf build", "/p", "");
    const ApprovalRequest write = ApprovalRequest::writeFile("a.txt", "diff");
    const ApprovalAnswer first = askQueue(queue, shown);
    // This command is already waiting when the step is allowed, so it is answered along with the
    // shown one and the queue moves straight on to the warned command.
    const ApprovalAnswer plain = askQueue(queue, ApprovalRequest::runCommand("make test", "/p", ""));
    const ApprovalAnswer risky = askQueue(queue, warned);
    const ApprovalAnswer edit = askQueue(queue, write);
    // Only the shown request can be answered so.
    queue.allowCommandsForStep(warned.id);
    EXPECT_EQ(queue.pending()->id, shown.id);

    queue.allowCommandsForStep(shown.id);
    ASSERT_TRUE(queue.pending());
    EXPECT_EQ(queue.pending()->id, warned.id) << "a warned command is still asked about";
    EXPECT_EQ(queue.autoDecision(ApprovalRequest::runCommand("npm run build", "/p", "")),
              ApprovalDecision::allowOnce);
    EXPECT_EQ(queue.autoDecision(ApprovalRequest::unsandboxedCommand("make", "/p", "")), std::nullopt);
    queue.decide(warned.id, ApprovalDecision::deny);
    ASSERT_TRUE(queue.pending());
    EXPECT_EQ(queue.pending()->id, write.id) << "an edit is still asked about";
    queue.decide(write.id, ApprovalDecision::allowOnce);
    ASSERT_TRUE(waitUntil(
        [&] { return first->has_value() && plain->has_value() && risky->has_value() && edit->has_value(); }));
    EXPECT_EQ(**first, ApprovalDecision::allowOnce);
    EXPECT_EQ(**plain, ApprovalDecision::allowOnce);

    queue.endStep();
    EXPECT_EQ(queue.autoDecision(ApprovalRequest::runCommand("make test", "/p", "")), std::nullopt);
    // A stop ends the allowance too.
    const ApprovalRequest again = ApprovalRequest::runCommand("make", "/p", "");
    // The answer is not kept here; the coroutine holds its own reference to the slot, so dropping
    // the returned one is harmless.
    askQueue(queue, again);
    queue.allowCommandsForStep(again.id);
    queue.denyAll(true);
    EXPECT_EQ(queue.autoDecision(ApprovalRequest::runCommand("make test", "/p", "")), std::nullopt);
}

TEST(ApprovalQueue, AnswersWithoutAskingByModeAndSwitches) {
    using M = AgentPermissionMode;
    using D = std::optional<ApprovalDecision>;
    struct Case {
        M mode;
        bool assisted;
        bool readOnly;
        ApprovalRequest request;
        D expected;
    };
    // Four cases share this command. Only acceptEdits, assisted approvals and a read-only command
    // together give allowReadOnly; with one of the three changed, the user is asked.
    const ApprovalRequest ls = ApprovalRequest::runCommand("ls", "/p", "");
    const std::vector<Case> cases{
        {M::fullAuto, false, false, ApprovalRequest::mcp("docs", "search", ""), ApprovalDecision::allowOnce},
        {M::fullAuto, false, false, ApprovalRequest::unsandboxedCommand("ls", "/p", ""), std::nullopt},
        {M::acceptEdits, false, false, ApprovalRequest::writeFile("a", ""), ApprovalDecision::allowOnce},
        {M::acceptEdits, false, true, ls, std::nullopt},
        {M::acceptEdits, true, true, ls, ApprovalDecision::allowReadOnly},
        {M::acceptEdits, true, false, ls, std::nullopt},
        {M::ask, true, true, ls, std::nullopt},
        {M::ask, false, false, ApprovalRequest::writeFile("a", ""), std::nullopt},
    };
    for (const Case& c : cases) {
        // The last digit of the trace holds the two switches: 3 means assisted and read-only, 2
        // assisted alone, 1 read-only alone.
        SCOPED_TRACE(int(c.request.kind) * 100 + int(c.mode) * 10 + int(c.assisted) * 2 + int(c.readOnly));
        ApprovalSwitches switches(c.mode, c.assisted, c.readOnly);
        ApprovalQueue queue(switches.state, switches.readOnlyCheck());
        EXPECT_EQ(queue.autoDecision(c.request), c.expected);
    }
}

TEST(ApprovalQueue, DenyingAllAnswersEveryWaiterAndAClosedQueueDenies) {
    ApprovalSwitches switches;
    // Held by pointer so that the test can destroy the queue while requests are still waiting in
    // it.
    auto queue = std::make_unique<ApprovalQueue>(switches.state, switches.readOnlyCheck());
    const ApprovalAnswer shown = askQueue(*queue, ApprovalRequest::writeFile("a", ""));
    const ApprovalAnswer queued = askQueue(*queue, ApprovalRequest::writeFile("b", ""));
    // A Stop sees the refusals recorded before it goes on.
    queue->denyAll(true);
    // Read without waiting: both answers must be in their slots by the time denyAll(true) returns.
    // An empty slot would compare unequal and fail the check.
    EXPECT_EQ(*shown, ApprovalDecision::deny);
    EXPECT_EQ(*queued, ApprovalDecision::deny);
    EXPECT_FALSE(queue->pending());

    const ApprovalAnswer left = askQueue(*queue, ApprovalRequest::writeFile("c", ""));
    const ApprovalAnswer behind = askQueue(*queue, ApprovalRequest::writeFile("d", ""));
    // Destroying the queue must resume its waiters with a denial, or the tool calls behind them
    // would stay suspended.
    queue.reset();
    ASSERT_TRUE(waitUntil([&] { return left->has_value() && behind->has_value(); }));
    EXPECT_EQ(*left, ApprovalDecision::deny);
    EXPECT_EQ(*behind, ApprovalDecision::deny);
}
