/*
 * Builds the JSON text a hook is fed: toJSONValue assembles the object and encoded serialises it
 * as UTF-8 bytes.
 */
#include "agent/process/HookInput.h"

namespace quorlai {

JSONValue HookInput::toJSONValue() const {
    JSONValue::Object object{{QStringLiteral("event"), wireName(event)},
                             {QStringLiteral("sessionId"), sessionId},
                             {QStringLiteral("cwd"), cwd}};
    // Tests presence, not content: an optional that holds an empty string still writes its key.
    if (toolName)
        object.emplace(QStringLiteral("toolName"), *toolName);
    if (toolInput)
        object.emplace(QStringLiteral("toolInput"), *toolInput);
    if (toolResult)
        object.emplace(QStringLiteral("toolResult"), *toolResult);
    if (prompt)
        object.emplace(QStringLiteral("prompt"), *prompt);
    return JSONValue(std::move(object));
}

QByteArray HookInput::encoded() const {
    return toJSONValue().jsonString().toUtf8();
}

} // namespace quorlai
