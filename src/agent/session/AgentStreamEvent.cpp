/*
 * Turns lines of the agent's response stream into typed events. fromEventLine strips the framing
 * and parses the JSON, then fromJson picks the event by its "type" field and reads the rest. Wrong
 * or missing required values raise DecodingError inside fromJson, while fromEventLine turns
 * failures into an empty result, so its callers see only complete events.
 */
#include "agent/session/AgentStreamEvent.h"

#include "api/LenientDecoding.h"
#include "base/Text.h"

namespace quorlai {

using nlohmann::json;

namespace {

// Accepts only numbers written as integers: 3 passes, while 3.0 and "3" throw. The key serves only
// the error message.
qint64 strictInt(const json& value, const char* key) {
    if (!value.is_number_integer())
        throw DecodingError(std::string("Expected Int value for key \"") + key + "\".");
    return value.get<qint64>();
}

// Integers are accepted as well, so a cost of 2 is read as 2.0.
double strictDouble(const json& value, const char* key) {
    if (!value.is_number())
        throw DecodingError(std::string("Expected Double value for key \"") + key + "\".");
    return value.get<double>();
}

const json& requiredUsageField(const json& object, const char* key) {
    const json* value = decode::field(object, key);
    if (!value)
        throw DecodingError(std::string("missing value for key \"") + key + "\"");
    return *value;
}

} // namespace

// Only turnCost is mandatory. The token and credit groups may be absent, but a group that is
// present must be complete: one with prompt_tokens alone throws.
AgentUsage agentUsageFromJson(const json& object) {
    decode::requireObject(object);
    AgentUsage usage;
    if (const json* tokens = decode::field(object, "usage")) {
        decode::requireObject(*tokens);
        usage.usage = AgentUsage::Tokens{strictInt(requiredUsageField(*tokens, "prompt_tokens"), "prompt_tokens"),
                                         strictInt(requiredUsageField(*tokens, "completion_tokens"), "completion_tokens"),
                                         strictInt(requiredUsageField(*tokens, "total_tokens"), "total_tokens")};
    }
    usage.turnCost = strictDouble(requiredUsageField(object, "turnCost"), "turnCost");
    if (const json* runCost = decode::field(object, "runCost"))
        usage.runCost = strictDouble(*runCost, "runCost");
    if (const json* credits = decode::field(object, "credits")) {
        decode::requireObject(*credits);
        usage.credits = AgentUsage::Credits{strictDouble(requiredUsageField(*credits, "totalCredits"), "totalCredits"),
                                            strictDouble(requiredUsageField(*credits, "usedCredits"), "usedCredits")};
    }
    return usage;
}

AgentStreamEvent AgentStreamEvent::fromJson(const json& object) {
    decode::requireObject(object);
    const QString type = decode::requiredText(object, "type");
    if (type == QLatin1String("start"))
        return {Start{decode::optionalText(object, "model").value_or(QString()),
                      decode::optionalText(object, "turnId").value_or(QString())}};
    if (type == QLatin1String("text"))
        return {Text{decode::optionalText(object, "delta").value_or(QString())}};
    if (type == QLatin1String("tool_call_delta")) {
        // The text fields stay optional so that an absent one can be told from an empty one.
        // Without an index, the delta keeps its default.
        ToolCallDelta delta;
        if (const json* index = decode::field(object, "index"))
            delta.index = strictInt(*index, "index");
        delta.id = decode::optionalText(object, "id");
        delta.name = decode::optionalText(object, "name");
        delta.argumentsDelta = decode::optionalText(object, "argumentsDelta");
        return {delta};
    }
    if (type == QLatin1String("tool_calls")) {
        ToolCalls calls;
        // An absent list gives an event with no calls; a value that is not an array is an error.
        if (const json* list = decode::field(object, "toolCalls")) {
            if (!list->is_array())
                throw DecodingError("Expected Array value for key \"toolCalls\".");
            try {
                calls.calls = list->get<std::vector<ToolCall>>();
            } catch (const json::exception& error) {
                // Converts the JSON library's exception, so that callers of fromJson meet the same
                // DecodingError as for other bad fields.
                throw DecodingError(error.what());
            }
        }
        return {calls};
    }
    // The usage fields sit beside "type" in the same object, so the whole object is passed on.
    if (type == QLatin1String("usage"))
        return {agentUsageFromJson(object)};
    if (type == QLatin1String("done")) {
        Done done;
        done.finishReason = decode::optionalText(object, "finishReason");
        if (const json* id = decode::field(object, "assistantMessageId"))
            done.assistantMessageId = strictInt(*id, "assistantMessageId");
        return {done};
    }
    if (type == QLatin1String("error"))
        return {Failure{decode::optionalText(object, "error").value_or(QStringLiteral("The agent turn failed.")),
                        decode::optionalText(object, "code")}};
    throw DecodingError("Unknown agent event type '" + type.toStdString() + "'");
}

// An empty result means that the line holds no usable event. Callers cannot tell a blank line from
// a malformed one, and one bad line does not end the stream.
std::optional<AgentStreamEvent> AgentStreamEvent::fromEventLine(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return std::nullopt;
    QString line = text::trimmed(QString::fromUtf8(bytes));
    // In server-sent events, a line that starts with a colon is a comment, often sent to keep the
    // connection open.
    if (line.isEmpty() || line.startsWith(QLatin1Char(':')))
        return std::nullopt;
    // The payload is trimmed like a bare line, so the framing never changes what a line means.
    if (line.startsWith(QLatin1String("data:")))
        line = text::trimmed(line.mid(5));
    // Other framing lines, such as "event: x", end here, since every event is a JSON object.
    if (!line.startsWith(QLatin1Char('{')))
        return std::nullopt;
    // The false argument turns off parse exceptions; broken JSON yields a discarded value, which
    // is tested next.
    const auto json = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    try {
        return AgentStreamEvent::fromJson(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace quorlai
