/*
 * Sorts a parsed JSON-RPC message into request, notification, response or ignored. A string
 * "method" decides first, so an "id" beside it makes a request, and only without one is the
 * message read as a reply. Input that fits none of these returns with the default kind, ignored.
 */
#include "agent/mcp/MCPMessage.h"

#include "agent/mcp/JsonRpcId.h"

namespace quorlai {

namespace {

constexpr qint64 internalErrorCode = -32603;

bool isNonEmptyMessageObject(const JSONValue& value) {
    return value.object() && !value.object()->empty();
}

} // namespace

MCPMessage MCPMessage::decode(const JSONValue& message) {
    MCPMessage decoded;
    if (!isNonEmptyMessageObject(message))
        return decoded;
    const std::optional<QString> method = message[QStringLiteral("method")].stringValue();
    const JSONValue* id = message.find(QStringLiteral("id"));
    if (method) {
        decoded.method = *method;
        if (id) {
            decoded.kind = Kind::request;
            decoded.id = *id;
        } else {
            decoded.kind = Kind::notification;
        }
        return decoded;
    }
    if (!id)
        return decoded;
    // Only replies need a key; a request's id is copied as it came, even null.
    const std::optional<QString> key = jsonRPCIdKey(*id);
    if (!key)
        return decoded;
    decoded.kind = Kind::response;
    decoded.id = *id;
    decoded.key = *key;
    // "error" wins over "result", even when its value is null: {"id":1,"error":null} gives a
    // failed response with code -32603.
    if (const JSONValue* error = message.find(QStringLiteral("error"))) {
        decoded.failed = true;
        decoded.errorCode = internalErrorCode;
        decoded.errorText = QStringLiteral("unknown error");
        if (isNonEmptyMessageObject(*error)) {
            decoded.errorCode = (*error)[QStringLiteral("code")].intValue().value_or(internalErrorCode);
            decoded.errorText = (*error)[QStringLiteral("message")].stringValue().value_or(decoded.errorText);
        }
        return decoded;
    }
    if (const JSONValue* result = message.find(QStringLiteral("result")))
        decoded.result = *result;
    return decoded;
}

} // namespace quorlai
