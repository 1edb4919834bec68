#include "app/ChatSend.h"

#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// The end of the stream may carry the whole reply, the model that answered and why it stopped, at the
// top or in the assistant's record; what it leaves out comes from what was shown and what was asked.
TEST(ChatSendTest, TheEndOfTheStreamMakesTheReplysRow) {
    struct Case {
        const char* name;
        const char* result;
        const char* shown;
        const char* text;
        const char* model;
        std::optional<QString> finishReason;
    };
    const Case cases[] = {
        {"whole reply", R"({"assistant":{"content":"Full","model":"m2"},"finishReason":"stop"})", "Fu",
         "Full", "m2", QStringLiteral("stop")},
        {"reason in the record", R"({"assistant":{"content":"","finishReason":"length"}})", "Part", "Part",
         "m1", QStringLiteral("length")},
        {"nothing said", R"({})", "", "", "m1", std::nullopt},
        {"not an object", R"("done")", "Shown", "Shown", "m1", std::nullopt},
    };
    ChatSend send;
    send.streamId = QStringLiteral("stream-1");
    send.model = QStringLiteral("m1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Message row = send.finalRow(nlohmann::json::parse(c.result), QString::fromUtf8(c.shown));
        EXPECT_EQ(row.id, "stream-1");
        EXPECT_EQ(row.text, c.text);
        EXPECT_EQ(row.model, c.model);
        EXPECT_EQ(row.finishReason, c.finishReason);
        EXPECT_FALSE(row.isStreaming);
        EXPECT_FALSE(row.isUser);
    }
}

} // namespace
} // namespace quorlai::test
