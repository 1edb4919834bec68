// Messages from an MCP server, one JSON text a line as the standard-I/O transport reads them (a batch
// is read element by element): decoding never throws, a reply is matched by the key of its id, and a
// message written out again decodes to the same thing.
#include "FuzzCheck.h"
#include "agent/mcp/JsonRpcId.h"
#include "agent/mcp/MCPMessage.h"

using namespace quorlai;

namespace {

void check(const JSONValue& message) {
    const MCPMessage decoded = MCPMessage::decode(message);
    switch (decoded.kind) {
    case MCPMessage::Kind::ignored:
        FUZZ_CHECK(decoded == MCPMessage());
        break;
    case MCPMessage::Kind::request:
    case MCPMessage::Kind::notification:
        FUZZ_CHECK(message.find(QStringLiteral("id")) != nullptr ||
                   decoded.kind == MCPMessage::Kind::notification);
        FUZZ_CHECK(!decoded.failed && decoded.key.isEmpty());
        break;
    case MCPMessage::Kind::response:
        FUZZ_CHECK(jsonRPCIdKey(decoded.id) == decoded.key);
        FUZZ_CHECK(decoded.failed == (message.find(QStringLiteral("error")) != nullptr));
        FUZZ_CHECK(!decoded.failed || decoded.result.isNull());
        break;
    }
    const std::optional<JSONValue> again = JSONValue::decode(QByteArray::fromStdString(message.toJson().dump()));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(MCPMessage::decode(*again) == decoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    for (QByteArray line : input.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const std::optional<JSONValue> value = JSONValue::decode(line);
        if (!value)
            continue;
        if (const JSONValue::Array* batch = value->array()) {
            for (const JSONValue& message : *batch)
                check(message);
        } else {
            check(*value);
        }
    }
    return 0;
}
