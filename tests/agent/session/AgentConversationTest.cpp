#include "agent/session/AgentConversation.h"

#include <gtest/gtest.h>

using namespace quorlai;

namespace {

ToolInvocation runningToolRow(const QString& id) {
    return ToolInvocation{
        id, QStringLiteral("read_file"), QStringLiteral("{}"), ToolInvocation::Status::running, {}, {}, {},
        {}};
}

} // namespace

TEST(AgentConversation, SavedRecordComesBackWithRunningWorkInterruptedAndUnstoredMessagesKept) {
    AgentConversation conversation;
    conversation.appendTimelineItem(
        AgentTimelineItem{AgentTimelineItem::UserPrompt{QStringLiteral("u"), QStringLiteral("go")}});
    conversation.appendTimelineItem(AgentTimelineItem{runningToolRow(QStringLiteral("c1"))});
    conversation.appendTimelineItem(
        AgentTimelineItem{AgentTimelineItem::AssistantText{QStringLiteral("a"), QStringLiteral("hm"), true}});
    const ToolCall first{QStringLiteral("c1"), QStringLiteral("read_file"), QStringLiteral("{}")};
    const ToolCall second{QStringLiteral("c2"), QStringLiteral("read_file"), QStringLiteral("{}")};
    // The service stored the prompt; the reply with its calls is not stored yet.
    conversation.appendStoredMessage(AgentMessage::user(QStringLiteral("go")));
    conversation.appendMessage(
        AgentMessage{QStringLiteral("assistant"), QString(), std::vector{first, second}, std::nullopt});
    CodingSessionSnapshot snapshot;
    conversation.save(snapshot);

    AgentConversation restored;
    int changes = 0;
    QObject::connect(&restored, &AgentConversation::timelineChanged, [&] { ++changes; });
    restored.restore(snapshot);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(restored.timeline().size(), 3u);
    const auto* call = restored.timeline()[1].as<ToolInvocation>();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, ToolInvocation::Status::failed);
    EXPECT_EQ(call->summary, QStringLiteral("Interrupted"));
    EXPECT_FALSE(restored.timeline()[2].as<AgentTimelineItem::AssistantText>()->isStreaming);
    // Both calls get an answer, and the answers go to the service with the unstored reply.
    ASSERT_EQ(restored.transcript().size(), 4u);
    EXPECT_EQ(restored.transcript()[2].toolResult->toolCallId, QStringLiteral("c1"));
    EXPECT_EQ(restored.transcript()[3].toolResult->toolCallId, QStringLiteral("c2"));
    EXPECT_TRUE(restored.transcript()[3].toolResult->isError);
    ASSERT_EQ(restored.unpersisted().size(), 3u);
    EXPECT_EQ(restored.unpersisted()[0], restored.transcript()[1]);
}

TEST(AgentConversation, RowIdsStayUniqueAcrossRepliesAndStoppedRowsEnd) {
    AgentConversation conversation;
    conversation.appendTimelineItem(AgentTimelineItem{runningToolRow(QStringLiteral("c1"))});
    // A restored row already holds "c1"; a second reply that reuses the id gets a row of its own.
    EXPECT_NE(conversation.claimRowId(QStringLiteral("c1")), QStringLiteral("c1"));
    EXPECT_EQ(conversation.claimRowId(QStringLiteral("c2")), QStringLiteral("c2"));
    EXPECT_NE(conversation.claimRowId(QStringLiteral("c2")), QStringLiteral("c2"));
    EXPECT_FALSE(conversation.claimRowId(QString()).isEmpty());

    // A subagent's card is shown by the subagent itself, not by its running task call.
    conversation.showToolInvocation(ToolInvocation{QStringLiteral("t"),
                                                   QStringLiteral("task"),
                                                   QStringLiteral("{}"),
                                                   ToolInvocation::Status::running,
                                                   {},
                                                   {},
                                                   {},
                                                   {}});
    EXPECT_EQ(conversation.timeline().size(), 1u);
    EXPECT_EQ(conversation.toolItemCount(), 1);

    conversation.markRunningItemsStopped(QStringLiteral("stopped here"));
    const auto* call = conversation.timeline()[0].as<ToolInvocation>();
    EXPECT_EQ(call->status, ToolInvocation::Status::failed);
    EXPECT_EQ(call->output, QStringLiteral("stopped here"));
}
