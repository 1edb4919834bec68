#pragma once

#include "agent/tools/AgentTool.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

// One message of a session's transcript, in the turn request and in the archive alike.
struct AgentMessage {
    QString role; // "user", "assistant" or "tool"
    QString content;
    std::optional<std::vector<ToolCall>> toolCalls;
    std::optional<ToolResult> toolResult;

    static AgentMessage user(QString content) { return {QStringLiteral("user"), std::move(content), {}, {}}; }

    friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
};

nlohmann::json toJson(const AgentMessage& message);
// Throws DecodingError when "role" or "content" is missing or a nested record is malformed.
AgentMessage agentMessageFromJson(const nlohmann::json& json);

// The body of one model-turn request; only ever written.
struct AgentTurnRequest {
    qint64 conversationId = 0;
    QString model;
    std::vector<AgentMessage> messages;
    std::optional<std::vector<AgentMessage>> persistMessages;
    std::optional<std::vector<ToolSchema>> tools;
    std::optional<QString> toolChoice;
    std::optional<QString> systemPrompt;
    std::optional<double> temperature;
    std::optional<qint64> maxTokens;
    std::optional<double> budgetCredits;
    std::optional<double> spentThisRun;
    std::optional<QString> runId;
    std::optional<QString> subagentId;
};

// Compact JSON; throws Error when a number (anywhere, tool schemas included) is not finite.
QByteArray encodeTurnRequest(const AgentTurnRequest& request);

} // namespace quorlai
