#pragma once

#include "api/JSONValue.h"

#include <QString>
#include <optional>

namespace quorlai {

// The key by which a JSON-RPC reply is matched to its request: a string id is its own key, a number
// is truncated toward zero and written in decimal. Other ids, and numbers that are not finite or
// lie outside the signed 64-bit range, have no key (they match nothing).
std::optional<QString> jsonRPCIdKey(const JSONValue& id);

} // namespace quorlai
