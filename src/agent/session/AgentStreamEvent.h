#pragma once

#include "agent/tools/AgentTool.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

namespace quorlai {

// What one turn cost, as the usage event reports it.
struct AgentUsage {
    struct Tokens {
        qint64 promptTokens = 0;
        qint64 completionTokens = 0;
        qint64 totalTokens = 0;
        friend bool operator==(const Tokens&, const Tokens&) = default;
    };
    struct Credits {
        double totalCredits = 0;
        double usedCredits = 0;
        friend bool operator==(const Credits&, const Credits&) = default;
    };
    std::optional<Tokens> usage;
    double turnCost = 0;
    std::optional<double> runCost;
    std::optional<Credits> credits;
    friend bool operator==(const AgentUsage&, const AgentUsage&) = default;
};

// One event of a turn's answer.
struct AgentStreamEvent {
    struct Start {
        QString model;
        QString turnId;
        friend bool operator==(const Start&, const Start&) = default;
    };
    struct Text {
        QString delta;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct ToolCallDelta {
        qint64 index = 0;
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<QString> argumentsDelta;
        friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
    };
    struct ToolCalls {
        std::vector<ToolCall> calls;
        friend bool operator==(const ToolCalls&, const ToolCalls&) = default;
    };
    struct Done {
        std::optional<QString> finishReason;
        std::optional<qint64> assistantMessageId;
        friend bool operator==(const Done&, const Done&) = default;
    };
    struct Failure {
        QString message;
        std::optional<QString> code;
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    std::variant<Start, Text, ToolCallDelta, ToolCalls, AgentUsage, Done, Failure> value;

    // Throws DecodingError for an unknown "type" or a key of the wrong kind.
    static AgentStreamEvent fromJson(const nlohmann::json& json);
    // One line of the event stream: nothing for comments, blank lines and lines that do not decode.
    static std::optional<AgentStreamEvent> fromEventLine(QByteArrayView line);

    friend bool operator==(const AgentStreamEvent&, const AgentStreamEvent&) = default;
};

AgentUsage agentUsageFromJson(const nlohmann::json& json);

} // namespace quorlai
