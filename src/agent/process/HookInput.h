#pragma once

#include "agent/config/HookEvent.h"
#include "api/JSONValue.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorlai {

// What a hook reads on its standard input: a JSON object with sorted keys; absent fields are left
// out, never written as null.
struct HookInput {
    HookEvent event = HookEvent::sessionStart;
    QString sessionId;
    QString cwd;
    std::optional<QString> toolName;
    std::optional<JSONValue> toolInput;
    std::optional<QString> toolResult;
    std::optional<QString> prompt;

    JSONValue toJSONValue() const;
    QByteArray encoded() const;
};

} // namespace quorlai
