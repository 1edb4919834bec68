#pragma once

#include "agent/config/ProjectConfig.h"
#include "agent/process/HookInput.h"
#include "agent/process/HookRunner.h"
#include "agent/session/AgentTimelineItem.h"
#include "agent/tools/ToolRegistry.h"
#include "agent/workspace/WorkspaceScope.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorlai {

class AgentConversation;
class ProjectContext;
class SessionState;
struct AgentRunState;

// The tool calls and hooks of a session's runs: each call passes its hooks and, when they let it,
// runs its tool; the result goes to the model and the row to the user. A run's hooks around its
// prompt and its end run here too. GUI thread only.
class ToolCallRunner : public QObject {
    Q_OBJECT

public:
    using RunPtr = std::shared_ptr<AgentRunState>;
    using HookCallback = std::function<void(const HookOutcome&)>;
    using InvocationCallback = std::function<void(const ToolInvocation&)>;

    // What the runner works with of the session it serves.
    struct Session {
        SessionState& state;
        AgentConversation& conversation;
        ProjectContext& project;
        ToolRegistry registry;
        bool subagentsEnabled = false;
        // Whether `run` still writes the session.
        std::function<bool(const RunPtr& run)> isCurrent;
    };

    static constexpr int toolLimit = 128;

    explicit ToolCallRunner(Session session, QObject* parent = nullptr);

    // The run's tool set.
    QCoro::Task<ToolRegistry> prepareToolRegistry(ProjectConfig config, std::optional<CustomAgent> agent,
                                                  bool allowTask, WorkspaceScope scope);
    static ToolRegistry narrowed(const ToolRegistry& registry, const std::optional<CustomAgent>& agent);
    static std::optional<QString> hookContextBlock(const HookOutcome& outcome);

    // The calls of one reply, by position; a stopped run leaves the rest empty.
    QCoro::Task<std::vector<std::optional<ToolResult>>> executeToolCalls(RunPtr run,
                                                                         std::vector<ToolCall> calls,
                                                                         ToolRegistry tools, HookRunner hooks,
                                                                         ToolContext context);
    QCoro::Task<ToolResult> executeToolCall(RunPtr run, ToolCall call, ToolRegistry tools, HookRunner hooks,
                                            ToolContext context, HookCallback onHook,
                                            InvocationCallback onInvocation);
    // False when a hook blocked the prompt.
    QCoro::Task<bool> runPromptHooks(RunPtr run, HookRunner runner, QString prompt);
    // What a Stop hook asks the run to go on with, if anything.
    QCoro::Task<std::optional<QString>> runStopHooks(RunPtr run, HookRunner runner, int continuations);

private:
    void checkCurrent(const RunPtr& run) const;
    // Runs `hooks` in order until one blocks, then shows each one's run with `show`. Throws
    // CancelledError once the run is retired.
    QCoro::Task<std::vector<HookOutcome>> runHooks(RunPtr run, std::vector<HookDefinition> hooks,
                                                   HookRunner runner, HookInput input, HookCallback show);
    // The input every hook of `event` reads.
    static HookInput hookInput(const HookRunner& runner, HookEvent event);
    static const HookOutcome* firstBlocking(const std::vector<HookOutcome>& outcomes);

    Session m_session;
    // Shows a hook's run as a row of the timeline.
    const HookCallback m_showHook;
    bool m_didRunSessionStartHooks = false;
};

} // namespace quorlai
