/*
 * Checks how a parsed JSON value is sorted into a request, a notification, a response or something
 * to ignore. One table pairs raw JSON text with the expected outcome, and the loop parses each
 * text, decodes it and compares the fields that matter for its kind.
 */
#include "agent/mcp/MCPMessage.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

struct DecodeCase {
    const char* json;
    MCPMessage::Kind kind;
    // Compared with the decoded key for a response and with the method for the other kinds, so an
    // ignored row expects an empty method.
    QString methodOrKey;
    bool failed = false;
    // Compared only in rows that set failed. An error that is no object, or a code such as 1e300
    // that no qint64 can hold, is expected as -32603.
    qint64 errorCode = 0;
    QString errorText = {};
};

TEST(MCPMessageTest, ReadsEachKindOfMessage) {
    using Kind = MCPMessage::Kind;
    const DecodeCase cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", Kind::request, "ping"},
        {R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", Kind::notification,
         "notifications/tools/list_changed"},
        {R"({"jsonrpc":"2.0","id":7,"result":{"tools":[]}})", Kind::response, "7"},
        {R"({"jsonrpc":"2.0","id":"abc","result":null})", Kind::response, "abc"},
        // A fractional id answers the request under its whole part.
        {R"({"jsonrpc":"2.0","id":-3.9,"result":{}})", Kind::response, "-3"},
        {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Unknown tool"}})", Kind::response, "2",
         true, -32602, "Unknown tool"},
        {R"({"jsonrpc":"2.0","id":2,"error":"broken"})", Kind::response, "2", true, -32603, "unknown error"},
        {R"({"jsonrpc":"2.0","id":2,"error":{"code":1e300}})", Kind::response, "2", true, -32603, "unknown error"},
        {R"({"jsonrpc":"2.0","id":{"a":1},"result":{}})", Kind::ignored, ""},
        {R"({"jsonrpc":"2.0","id":1e19,"result":{}})", Kind::ignored, ""},
        {R"({"jsonrpc":"2.0","result":{}})", Kind::ignored, ""},
        {R"({})", Kind::ignored, ""},
        {R"([1,2])", Kind::ignored, ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.json);
        // Dereferenced without a check, so each row must hold text that JSONValue::decode accepts.
        const MCPMessage decoded = MCPMessage::decode(*JSONValue::decode(c.json));
        EXPECT_EQ(decoded.kind, c.kind);
        EXPECT_EQ(decoded.kind == Kind::response ? decoded.key : decoded.method, c.methodOrKey);
        EXPECT_EQ(decoded.failed, c.failed);
        if (c.failed) {
            EXPECT_EQ(decoded.errorCode, c.errorCode);
            EXPECT_EQ(decoded.errorText, c.errorText);
        }
    }
}

} // namespace
} // namespace quorlai
