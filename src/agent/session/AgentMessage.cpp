/*
 * Converts messages to JSON and back, and builds the body of a turn request from them. Optional
 * parts are written only when they are set, so a missing key stands for a missing value. Problems
 * surface as exceptions: a DecodingError for a malformed tool call or result, an Error for a
 * request holding a number that JSON cannot express.
 */
#include "agent/session/AgentMessage.h"

#include "api/LenientDecoding.h"
#include "base/Error.h"

#include <cmath>

namespace quorlai {

using nlohmann::json;

// Serves both the request body and the saved session, so a key changed here must change in
// agentMessageFromJson too, and sessions saved earlier still hold the old one.
json toJson(const AgentMessage& message) {
    json result{{"role", message.role.toStdString()}, {"content", message.content.toStdString()}};
    if (message.toolCalls)
        result["toolCalls"] = *message.toolCalls;
    if (message.toolResult)
        result["toolResult"] = *message.toolResult;
    return result;
}

AgentMessage agentMessageFromJson(const json& object) {
    decode::requireObject(object);
    AgentMessage message;
    message.role = decode::requiredText(object, "role");
    message.content = decode::requiredText(object, "content");
    // Conversions of calls and results can throw the JSON library's own exceptions; they are
    // rethrown as DecodingError, so that callers handle one type.
    try {
        if (const json* calls = decode::field(object, "toolCalls")) {
            if (!calls->is_array())
                throw DecodingError("Expected Array value for key \"toolCalls\".");
            message.toolCalls = calls->get<std::vector<ToolCall>>();
        }
        if (const json* result = decode::field(object, "toolResult"))
            message.toolResult = result->get<ToolResult>();
    } catch (const json::exception& error) {
        throw DecodingError(error.what());
    }
    return message;
}

namespace {

// Descends into arrays and objects, so a single NaN deep inside a nested value is found. Values
// other than floats pass.
bool allFinite(const json& value) {
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_array() || value.is_object()) {
        for (const json& element : value)
            if (!allFinite(element))
                return false;
    }
    return true;
}

} // namespace

QByteArray encodeTurnRequest(const AgentTurnRequest& request) {
    json body{{"conversationId", request.conversationId}, {"model", request.model.toStdString()}};
    json messages = json::array();
    for (const auto& message : request.messages)
        messages.push_back(toJson(message));
    body["messages"] = messages;
    // A list that is set but empty is still written, as [], which differs from leaving the key
    // out.
    if (request.persistMessages) {
        json persist = json::array();
        for (const auto& message : *request.persistMessages)
            persist.push_back(toJson(message));
        body["persistMessages"] = persist;
    }
    if (request.tools)
        body["tools"] = *request.tools;
    if (request.toolChoice)
        body["toolChoice"] = request.toolChoice->toStdString();
    if (request.systemPrompt)
        body["systemPrompt"] = request.systemPrompt->toStdString();
    if (request.temperature)
        body["temperature"] = *request.temperature;
    if (request.maxTokens)
        body["maxTokens"] = *request.maxTokens;
    if (request.budgetCredits)
        body["budgetCredits"] = *request.budgetCredits;
    if (request.spentThisRun)
        body["spentThisRun"] = *request.spentThisRun;
    if (request.runId)
        body["runId"] = request.runId->toStdString();
    if (request.subagentId)
        body["subagentId"] = request.subagentId->toStdString();
    // The library's dump writes NaN and infinity as null, so without this check such a number
    // would be sent as a null.
    if (!allFinite(body))
        throw Error(QStringLiteral("Could not encode the agent request."));
    return QByteArray::fromStdString(body.dump());
}

} // namespace quorlai
