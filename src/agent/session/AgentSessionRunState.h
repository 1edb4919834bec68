#pragma once

#include "agent/config/ProjectConfig.h"
#include "agent/process/HookOutcome.h"
#include "agent/process/HookRunner.h"
#include "agent/tools/AgentTool.h"
#include "agent/workspace/WorkspaceScope.h"
#include "base/CancellationToken.h"

#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace quorlai {

// One run of a session (one generation). The run's code writes the session only while this is the
// session's current run; Stop and reset retire it.
struct AgentRunState {
    quint64 generation = 0;
    CancellationSource cancel;
    // The tool calls of the step in progress and the results collected so far, by position, so that
    // a Stop can answer every call of the reply at once.
    std::vector<ToolCall> stepCalls;
    std::map<std::size_t, ToolResult> stepResults;
    bool stepOpen = false;
    // The main run's model turn in flight: how many unstored messages went out with its request, and
    // the tool calls received so far, so that a Stop closes the turn with what had arrived.
    bool turnOpen = false;
    std::size_t sentUnpersisted = 0;
    std::vector<ToolCall> turnCalls;
    // The assistant reply being streamed.
    std::optional<QString> streamingItemId;
    QString streamingText;
};

// What a run works in once it has started: its subagents start from the same.
struct AgentRunEnvironment {
    qint64 conversationId = 0;
    QString model;
    WorkspaceScope scope{QStringLiteral("/")};
    ProjectConfig config;
    HookRunner hooks;
    std::optional<CustomAgent> agent;
};

// Texts and checks that the run loop, its turns, its subagents and its tool calls share.
namespace runtext {
extern const QString notRunStopped;
bool blocks(const HookOutcome& outcome);
QString quoted(const QString& name);
QString describe(const std::exception_ptr& error);
} // namespace runtext

} // namespace quorlai
