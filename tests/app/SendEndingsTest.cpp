#include "app/SendEndings.h"

#include "app/ConversationModel.h"
#include "support/Wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

ChatMessage stored(const char* id, const char* role, const char* content, const char* createdAt = "T1") {
    ChatMessage m;
    m.id = QString::fromLatin1(id);
    m.role = QString::fromLatin1(role);
    m.content = QString::fromLatin1(content);
    m.createdAt = QString::fromLatin1(createdAt);
    return m;
}

// Endings against a service of the test's own that holds one conversation, kept in the test's folder.
struct SendEndingsTest : ::testing::Test {
    SendEndings::Fetch fetch() {
        return [this](QString) -> QCoro::Task<std::vector<ChatMessage>> {
            ++fetches;
            // A copy: g++ 12 moves from a member named in co_return.
            co_return std::vector<ChatMessage>(conversation);
        };
    }
    QList<Message> shown(const SendEndings& endings) const {
        QList<Message> rows;
        for (const ChatMessage& m : conversation)
            rows << ConversationModel::fromChatMessage(m, QString());
        endings.apply(QStringLiteral("c"), conversation, rows);
        return rows;
    }
    bool kept(const SendEndings& endings, const char* text) const {
        QFile file(endings.filePath());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    }

    QTemporaryDir dir;
    std::vector<ChatMessage> conversation;
    int fetches = 0;
};

// In this run the words sent find the rows: a message handed back to the composer is not shown twice,
// one that stayed is marked, and a stopped reply shows what it had shown.
TEST_F(SendEndingsTest, ThisRunPutsTheRowsBackAsTheyEnded) {
    SendEndings endings(fetch(), dir.path());
    endings.replyStopped("c", "Hi", "Hello", false);
    endings.sendFailed("c", "Lost", true);
    endings.sendFailed("c", "Kept", false);
    EXPECT_EQ(fetches, 2) << "a reply stopped before its request went out leaves nothing to look up";
    conversation = {stored("u1", "user", "Hi"), stored("a1", "assistant", "Hello there, friend"),
                    stored("u2", "user", "Lost"), stored("u3", "user", "Kept")};

    const QList<Message> rows = shown(endings);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].text, "Hello");
    EXPECT_EQ(rows[1].finishReason, "aborted");
    EXPECT_EQ(rows[2].id, "u3");
    EXPECT_TRUE(rows[2].sendFailed);

    endings.forgetConversation("c");
    EXPECT_EQ(shown(endings).size(), 4);
}

// With an account, the stored messages the endings belong to are kept on disk by id, and a later run
// shows them so; a service that started afresh gives out the same ids with other times.
TEST_F(SendEndingsTest, ALaterRunFindsThemByTheStoredMessage) {
    conversation = {stored("u1", "user", "Hi"), stored("a1", "assistant", "Hello there"),
                    stored("u2", "user", "Lost")};
    {
        SendEndings endings(fetch(), dir.path());
        endings.setAccount(QStringLiteral("account"));
        endings.replyStopped("c", "Hi", "Hello", true);
        endings.sendFailed("c", "Lost", false);
        ASSERT_TRUE(waitUntil([&] { return kept(endings, "u2") && kept(endings, "u1"); })) << "both are kept";
    }
    SendEndings nextRun(fetch(), dir.path());
    EXPECT_EQ(shown(nextRun).size(), 3) << "nothing without the account";
    nextRun.setAccount(QStringLiteral("account"));
    QList<Message> rows = shown(nextRun);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].text, "Hello");
    EXPECT_EQ(rows[1].finishReason, "aborted");
    EXPECT_TRUE(rows[2].sendFailed);

    conversation[2].createdAt = QStringLiteral("T9");
    rows = shown(nextRun);
    EXPECT_FALSE(rows[2].sendFailed);
}

} // namespace
} // namespace quorlai::test
