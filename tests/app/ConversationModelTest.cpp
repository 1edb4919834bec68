/*
 * Checks which Qt model signals a conversation list gives for each kind of edit, and when a reply
 * may be regenerated or continued. The fixture attaches its signal spies first and then fills the
 * model with three rows, so a test edits the model and compares the recorded signals with the rows
 * that result. The last test needs no model object: it passes messages straight to the static
 * rules.
 */
#include "app/ConversationModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

Message row(const char* id, const char* text, bool isUser) {
    Message m;
    m.id = QString::fromLatin1(id);
    m.text = QString::fromLatin1(text);
    m.isUser = isUser;
    return m;
}

// A model of a conversation and a record of every signal it gives.
struct ConversationModelTest : ::testing::Test {
    void SetUp() override {
        model.reset({row("u1", "Hi", true), row("a1", "Hello", false), row("u2", "More", true)});
    }

    ConversationModel model;
    QSignalSpy inserted{&model, &ConversationModel::rowsInserted};
    QSignalSpy removed{&model, &ConversationModel::rowsRemoved};
    QSignalSpy changed{&model, &ConversationModel::dataChanged};
    QSignalSpy reset{&model, &ConversationModel::modelReset};
};

// A piece of a reply changes that row alone, in place: the list is not copied or replaced, and no other
// row is announced.
TEST_F(ConversationModelTest, AStreamedPieceChangesItsOwnRowOnly) {
    // The spies are members and exist before SetUp runs, so the fixture's own reset is already
    // recorded here.
    reset.clear();
    Message streaming = row("s1", "", false);
    streaming.isStreaming = true;
    model.append(streaming);
    // Taken after the append, which may itself move the list. From here on, a detach or a
    // reallocation in appendText would show as a different address.
    const Message* rows = model.messages().constData();
    model.appendText(3, QStringLiteral("Once "));
    model.appendText(3, QStringLiteral("upon"));

    ASSERT_EQ(changed.count(), 2);
    for (const QList<QVariant>& signal : changed) {
        EXPECT_EQ(signal[0].toModelIndex().row(), 3);
        EXPECT_EQ(signal[1].toModelIndex().row(), 3);
    }
    EXPECT_EQ(model.messages().constData(), rows) << "the rows stay where they are";
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(model.messages()[3].text, "Once upon");
    EXPECT_TRUE(model.messages()[3].isStreaming);
    EXPECT_EQ(model.data(model.index(3), Qt::DisplayRole).toString(), "Once upon");
    EXPECT_EQ(model.data(model.index(3), ConversationModel::IdRole).toString(), "s1");
}

TEST_F(ConversationModelTest, InsertsAndRemovesNameTheirRows) {
    model.insert(1, row("x", "Between", true));
    ASSERT_EQ(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted and rowsRemoved are the first and the last row, so they
    // are equal when a single row is concerned.
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 1);
    EXPECT_EQ(model.indexOf("a1"), 2);

    EXPECT_TRUE(model.remove("a1"));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 2);
    EXPECT_EQ(removed[0][2].toInt(), 2);
    EXPECT_EQ(model.indexOf("a1"), -1);

    EXPECT_FALSE(model.remove("missing"));
    EXPECT_EQ(removed.count(), 1);

    // The rows are now u1, x, u2, so the failed message is row 2.
    model.setSendFailed(model.indexOf("u2"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
    EXPECT_TRUE(model.messages()[2].sendFailed);
    EXPECT_EQ(model.rowCount(), 3);
}

TEST(ConversationModelRows, RegenerateAndContinueAreOfferedOnlyForTheLastCompleteReply) {
    Message user{"u", "Hi", true, false, {}, {}, {}};
    // canContinue accepts this finish reason below in spite of its space, capital and newline, so
    // the comparison ignores case and surrounding blanks.
    Message reply{"r", "Hello", false, false, {}, QString("m"), QString(" Length\n")};
    Message streaming = reply;
    streaming.isStreaming = true;
    const QList<Message> rows{user, reply};
    EXPECT_TRUE(ConversationModel::canRegenerate(reply, rows, false));
    EXPECT_TRUE(ConversationModel::canContinue(reply, rows, false));
    EXPECT_FALSE(ConversationModel::canRegenerate(reply, rows, true));
    EXPECT_FALSE(ConversationModel::canRegenerate(user, rows, false));
    EXPECT_FALSE(ConversationModel::canRegenerate(streaming, {user, streaming}, false));
    // The same reply that passed above is refused when no user message stands before it.
    EXPECT_FALSE(ConversationModel::canRegenerate(reply, {reply}, false));
    const Message welcome = ConversationModel::welcomeMessage();
    EXPECT_FALSE(ConversationModel::canRegenerate(welcome, {user, welcome}, false));
    Message stopped = reply;
    stopped.finishReason = QStringLiteral("stop");
    EXPECT_FALSE(ConversationModel::canContinue(stopped, {user, stopped}, false));
}

} // namespace
} // namespace quorlai::test
