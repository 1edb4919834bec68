/*
 * Assembles the working parts of a session around a temporary folder, so that a single component
 * can be tested without a server. Tests hold or derive from SessionParts and hand its members by
 * reference to the component under test. ScriptedTurns takes the place of the model: each opened
 * turn uses up one list of events, which the small builder functions below help to write.
 */
#pragma once

#include "agent/config/ProjectConfigLoader.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentService.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/ProjectContext.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"

#include <QTemporaryDir>
#include <deque>
#include <optional>
#include <vector>

namespace quorlai::test {

// The parts of a coding session in a temporary project folder, idle: no service, no run. Approvals
// are asked.
struct SessionParts {
    // Declared first because the members below take their paths from it; members are destroyed in
    // reverse, so the folder outlasts them.
    QTemporaryDir folder;
    SessionState state{WorkspaceScope(folder.path()), QString(), {}};
    const std::optional<WorkspaceScope>& scope = state.scope();
    AgentConversation conversation;
    ApprovalQueue approvals{state, [](const QString&, const QString&) { return false; }};
    // The callbacks capture this, so the object has to stay where it was constructed.
    ProjectContext project{ProjectConfigLoader(),
                           nullptr,
                           state,
                           {.effectiveScope = [this] { return scope; },
                            .appendNotice = [](const QString&, bool) {},
                            .extraWritableRoots = [] { return QStringList(); }}};
    SnapshotStoreRegistry snapshotStores;
    WorktreeController git{state,
                           {.key = "KEY",
                            .dataDirectory = folder.filePath("data"),
                            .isRunning = [] { return false; },
                            .checkpointBudgetSeconds = [] { return 30.0; },
                            .appendNotice = [](const QString&, bool) {},
                            .setRunActivity = [](const QString&) {},
                            .folderChanged = []() -> QCoro::Task<> { co_return; },
                            .otherSessionRunsIn = [](const QString&) { return false; }},
                           snapshotStores};

    SessionParts() { state.setPermissionMode(AgentPermissionMode::ask); }
};

// Model turns read from a list instead of the service: each turn takes the next list of events, and
// the requests are kept.
struct ScriptedTurns {
    std::deque<std::vector<AgentStreamEvent>> turns;
    std::vector<AgentTurnRequest> requests;

    // The request is stored before the script is looked at, so turns past the end of the script
    // are counted too. Such a turn gets a feed that ends without events, which reads as an empty
    // reply and not as an error.
    AgentEventStream open(AgentTurnRequest request) {
        requests.push_back(std::move(request));
        auto feed = std::make_shared<AgentEventFeed>();
        if (!turns.empty()) {
            for (AgentStreamEvent& event : turns.front())
                feed->push(std::move(event));
            turns.pop_front();
        }
        // The feed is filled and closed before the stream is handed out, so a reader does not wait
        // for more events.
        feed->finish();
        return AgentEventStream(feed);
    }
};

inline AgentStreamEvent textDelta(const QString& text) {
    return {AgentStreamEvent::Text{text}};
}

inline AgentStreamEvent completeCalls(std::vector<ToolCall> calls) {
    return {AgentStreamEvent::ToolCalls{std::move(calls)}};
}

// Without runCost the usage reports the price of this turn alone and gives no total for the run.
inline AgentStreamEvent turnCost(double cost, std::optional<double> runCost = std::nullopt) {
    AgentUsage usage;
    usage.turnCost = cost;
    usage.runCost = runCost;
    return {usage};
}

} // namespace quorlai::test
