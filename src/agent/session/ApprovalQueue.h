#pragma once

#include "agent/config/AgentPermissionMode.h"
#include "agent/session/OneShot.h"
#include "agent/tools/AgentTool.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <deque>
#include <functional>
#include <optional>

namespace quorlai {

class SessionState;

// The approvals a session's tool calls wait for: one shown to the user at a time, the rest queued
// behind it, and the "allow always" answers of the conversation. GUI thread only.
class ApprovalQueue : public QObject {
    Q_OBJECT

public:
    using ReadOnlyCheck = std::function<bool(const QString& command, const QString& workingDirectory)>;

    // What answers a request without asking: the session's permission mode and assisted approvals with
    // `isReadOnlyCommand`, read at each request, since the user may change them while requests wait.
    ApprovalQueue(const SessionState& state, ReadOnlyCheck isReadOnlyCommand, QObject* parent = nullptr);
    // Waiting calls end with a denial rather than waiting forever.
    ~ApprovalQueue() override;

    const std::optional<ApprovalRequest>& pending() const { return m_pending; }
    QCoro::Task<ApprovalDecision> request(ApprovalRequest request);
    std::optional<ApprovalDecision> autoDecision(const ApprovalRequest& request) const;
    void decide(ApprovalDecision decision);
    // The answer to the request the user saw; ignored when that request is no longer the pending one.
    void decide(const QUuid& requestId, ApprovalDecision decision);
    void dismiss(const QUuid& requestId);
    // Allows the shown command and every later sandboxed command of the current step that carries no
    // risk warning; ignored when that request is no longer the pending one or is not such a command.
    void allowCommandsForStep(const QUuid& requestId);
    // What a step's allowance covers: sandboxed commands that carry no risk warning (those are asked
    // about each time, as they are never remembered either).
    static bool stepAllowanceCovers(const ApprovalRequest& request);
    // The step's tool calls have all ended: its commands are asked about again.
    void endStep() { m_stepAllowsCommands = false; }
    // `now`: the waiting calls run on with their refusal inside this call. Ends the step's allowance too.
    void denyAll(bool now);
    // A new conversation starts without the old one's "allow always" answers.
    void forgetAlwaysAllowed() { m_alwaysAllowed.clear(); }

Q_SIGNALS:
    void pendingChanged();
    // A request is shown where none was, or none is shown any more.
    void presenceChanged();

private:
    struct Entry {
        ApprovalRequest request;
        OneShot<ApprovalDecision> continuation;
    };

    void setPending(std::optional<ApprovalRequest> request);
    void showNext();

    const SessionState& m_state;
    ReadOnlyCheck m_isReadOnlyCommand;
    std::optional<ApprovalRequest> m_pending;
    std::optional<OneShot<ApprovalDecision>> m_continuation;
    std::deque<Entry> m_queued;
    QSet<QString> m_alwaysAllowed;
    bool m_stepAllowsCommands = false;
};

} // namespace quorlai
