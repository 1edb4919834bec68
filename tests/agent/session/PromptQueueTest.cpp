/*
 * Drives one PromptQueue through enqueueing, moving, taking and clearing, and counts its changed
 * signal to tell calls that alter the queue from calls that do nothing. The steps build on one
 * another: the counter is not reset, so every expected total includes the signals before it.
 */
#include "agent/session/PromptQueue.h"

#include <gtest/gtest.h>

using namespace quorlai;

namespace {

QStringList queuedTexts(const PromptQueue& queue) {
    QStringList result;
    for (const QueuedPrompt& prompt : queue.prompts())
        result << prompt.text;
    return result;
}

} // namespace

TEST(PromptQueue, KeepsTrimmedPromptsInOrderAndMovesThemWithinBounds) {
    PromptQueue queue;
    int changes = 0;
    QObject::connect(&queue, &PromptQueue::changed, [&] { ++changes; });
    queue.enqueue(QStringLiteral("  first \n"), QStringLiteral("m1"));
    queue.enqueue(QStringLiteral(" \t\n"), QStringLiteral("m1"));
    queue.enqueue(QStringLiteral("second"), QStringLiteral("m2"));
    queue.enqueue(QStringLiteral("third"), QStringLiteral("m3"));
    EXPECT_EQ(queuedTexts(queue), (QStringList{"first", "second", "third"}));
    // Four calls but three signals: the prompt of bare whitespace trims to nothing, so it is
    // neither queued nor announced.
    EXPECT_EQ(changes, 3);

    const QUuid third = queue.prompts()[2].id;
    struct Move {
        QUuid id;
        int offset;
        QStringList after;
    };
    for (const Move& move :
         std::vector<Move>{{third, -1, {"first", "third", "second"}},
                           {third, -2, {"first", "third", "second"}}, // past the front: no move
                           {third, 2, {"first", "third", "second"}},  // past the end: no move
                           {QUuid::createUuid(), 1, {"first", "third", "second"}},
                           {third, -1, {"third", "first", "second"}}}) {
        queue.move(move.id, move.offset);
        EXPECT_EQ(queuedTexts(queue), move.after);
    }
    // Two of the five moves took effect, so 3 becomes 5. Out-of-range offsets are refused rather
    // than clamped, and an unknown id is ignored.
    EXPECT_EQ(changes, 5);

    const std::optional<QueuedPrompt> next = queue.takeNext();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text, QStringLiteral("third"));
    EXPECT_EQ(next->model, QStringLiteral("m3"));
    queue.clear();
    queue.clear();
    EXPECT_FALSE(queue.takeNext());
    // Taking the prompt and the first clear add one signal each, 5 + 2 = 7; clearing or taking
    // from an empty queue adds none.
    EXPECT_EQ(changes, 7);
}
