/*
 * Answers a tool call's request for approval at once when the session's settings or an earlier
 * answer allow it, and otherwise holds the call until the user decides. A waiting call is
 * suspended inside request(), while the shown request and its continuation are kept apart from the
 * queued ones. A decision resumes the shown call and then walks the queue, where each entry is
 * checked against the rules again before it is shown.
 */
#include "agent/session/ApprovalQueue.h"

#include "agent/session/SessionState.h"
#include "agent/tools/RiskRules.h"

namespace quorlai {

// A blank command is not covered, so it goes back to the user even while the step's allowance is
// on.
bool ApprovalQueue::stepAllowanceCovers(const ApprovalRequest& request) {
    return request.kind == ApprovalRequest::Kind::runCommand && !request.command.trimmed().isEmpty() &&
           RiskRules::notes(request.command).isEmpty();
}

ApprovalQueue::ApprovalQueue(const SessionState& state, ReadOnlyCheck isReadOnlyCommand, QObject* parent)
    : QObject(parent), m_state(state), m_isReadOnlyCommand(std::move(isReadOnlyCommand)) {}

ApprovalQueue::~ApprovalQueue() {
    if (m_continuation)
        m_continuation->resume(ApprovalDecision::deny);
    for (auto& entry : m_queued)
        entry.continuation.resume(ApprovalDecision::deny);
}

QCoro::Task<ApprovalDecision> ApprovalQueue::request(ApprovalRequest request) {
    if (auto decision = autoDecision(request))
        co_return *decision;
    // The stored copy and the one awaited below stand for the same wait: resuming the copy ends
    // the co_await here.
    OneShot<ApprovalDecision> continuation;
    if (!m_pending) {
        m_continuation = continuation;
        setPending(request);
    } else {
        m_queued.push_back({request, continuation});
    }
    co_return co_await continuation;
}

std::optional<ApprovalDecision> ApprovalQueue::autoDecision(const ApprovalRequest& request) const {
    // This check comes ahead of full auto, the remembered answers and the step's allowance, so
    // none of them can let an unsandboxed command through.
    if (request.kind == ApprovalRequest::Kind::unsandboxedCommand)
        return std::nullopt;
    const AgentPermissionMode mode = m_state.permissionMode();
    if (mode == AgentPermissionMode::fullAuto)
        return ApprovalDecision::allowOnce;
    if (const auto key = request.alwaysAllowKey(); key && m_alwaysAllowed.contains(*key))
        return ApprovalDecision::allowOnce;
    if (m_stepAllowsCommands && stepAllowanceCovers(request))
        return ApprovalDecision::allowOnce;
    if (mode != AgentPermissionMode::acceptEdits)
        return std::nullopt;
    switch (request.kind) {
    case ApprovalRequest::Kind::writeFile:
        return ApprovalDecision::allowOnce;
    case ApprovalRequest::Kind::mcp:
    case ApprovalRequest::Kind::unsandboxedCommand:
        return std::nullopt;
    case ApprovalRequest::Kind::runCommand:
        // A command judged read-only gets its own answer, allowReadOnly, so the caller can tell it
        // from an ordinary allowOnce.
        if (m_state.assistedApprovals() && m_isReadOnlyCommand(request.command, request.workingDirectory))
            return ApprovalDecision::allowReadOnly;
        return std::nullopt;
    }
    return std::nullopt;
}

void ApprovalQueue::decide(ApprovalDecision decision) {
    if (!m_pending)
        return;
    // The key comes from the request as the tool made it; tools give none for commands that must
    // always be asked about.
    if (decision == ApprovalDecision::allowAlways) {
        // The key is stored before showNext() runs, so queued requests with the same key are
        // answered there without being shown.
        if (const auto key = m_pending->alwaysAllowKey())
            m_alwaysAllowed.insert(*key);
    }
    auto continuation = std::exchange(m_continuation, std::nullopt);
    setPending(std::nullopt);
    if (continuation)
        continuation->resume(decision);
    showNext();
}

void ApprovalQueue::decide(const QUuid& requestId, ApprovalDecision decision) {
    if (!m_pending || m_pending->id != requestId)
        return;
    decide(decision);
}

void ApprovalQueue::dismiss(const QUuid& requestId) {
    decide(requestId, ApprovalDecision::deny);
}

void ApprovalQueue::allowCommandsForStep(const QUuid& requestId) {
    if (!m_pending || m_pending->id != requestId || !stepAllowanceCovers(*m_pending))
        return;
    // Set before decide(), whose showNext() reads it: with two covered commands queued right
    // behind the shown one, all three are answered by this one call.
    m_stepAllowsCommands = true;
    decide(ApprovalDecision::allowOnce);
}

void ApprovalQueue::denyAll(bool now) {
    m_stepAllowsCommands = false;
    setPending(std::nullopt);
    const auto deny = [now](const OneShot<ApprovalDecision>& continuation) {
        if (now)
            continuation.resumeNow(ApprovalDecision::deny);
        else
            continuation.resume(ApprovalDecision::deny);
    };
    if (auto continuation = std::exchange(m_continuation, std::nullopt))
        deny(*continuation);
    // Taken into a local first: with `now` set, a resumed call may make a new request, and that
    // would change m_queued in the middle of the loop.
    auto queued = std::exchange(m_queued, {});
    for (auto& entry : queued)
        deny(entry.continuation);
}

// Both comparisons need the old value, so they come before the assignment. Going from one request
// straight to another sends pendingChanged alone, while decide() passes through an empty state
// first and so sends both signals.
void ApprovalQueue::setPending(std::optional<ApprovalRequest> request) {
    const bool presenceChanged = m_pending.has_value() != request.has_value();
    const bool changed = m_pending != request;
    m_pending = std::move(request);
    if (changed)
        Q_EMIT pendingChanged();
    if (presenceChanged)
        Q_EMIT this->presenceChanged();
}

// Shows the first queued request that still needs the user. The mode or the remembered answers may
// have changed while the entries waited, so those that now have an automatic answer are resumed
// and skipped.
void ApprovalQueue::showNext() {
    while (!m_queued.empty()) {
        Entry entry = std::move(m_queued.front());
        m_queued.pop_front();
        if (auto decision = autoDecision(entry.request)) {
            entry.continuation.resume(*decision);
            continue;
        }
        m_continuation = entry.continuation;
        setPending(entry.request);
        return;
    }
}

} // namespace quorlai
