#pragma once

#include "api/JSONValue.h"

#include <QString>
#include <optional>

namespace quorlai {

// What one JSON-RPC message from an MCP server asks of the client, read without side effects.
struct MCPMessage {
    enum class Kind {
        ignored,      // not an object, empty, or a reply without a usable id
        request,      // the server asks something: `method`, answered under `id`
        notification, // `method` only
        response,     // the answer to our request `key`: `result`, or `errorCode` and `errorText`
    };

    Kind kind = Kind::ignored;
    QString method;
    JSONValue id;
    QString key;
    JSONValue result;
    bool failed = false;
    qint64 errorCode = 0;
    QString errorText;

    static MCPMessage decode(const JSONValue& message);

    friend bool operator==(const MCPMessage&, const MCPMessage&) = default;
};

} // namespace quorlai
