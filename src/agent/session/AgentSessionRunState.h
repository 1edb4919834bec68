#pragma once

#include "agent/process/HookOutcome.h"
#include "agent/session/AgentRunLoop.h"
#include "base/CancellationToken.h"

#include <exception>
#include <map>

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

// Texts and checks that the run loop and its tool calls share (AgentRunLoop.cpp defines them).
namespace runtext {
extern const QString notRunStopped;
bool blocks(const HookOutcome& outcome);
QString quoted(const QString& name);
QString describe(const std::exception_ptr& error);
} // namespace runtext

} // namespace quorlai
