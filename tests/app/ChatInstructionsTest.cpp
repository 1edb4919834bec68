/*
 * Loads, edits and saves the instructions of the conversation on screen, against a service backed
 * by a map. Each request first runs whileOut(), which can switch the conversation or close the
 * sheet, and then either throws or answers, so late replies are reproduced without timers. The
 * tests steer this through the fixture's optional fields, which keep their values until reset.
 */
#include "app/ChatInstructions.h"

#include "base/Error.h"
#include "support/TestUtil.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// Instructions against a service of the test's own, which keeps them per conversation; the
// conversation on screen can change while a request is out.
struct ChatInstructionsTest : ::testing::Test {
    ChatInstructions::Service service() {
        return {.fetch = [this](QString id) -> QCoro::Task<std::optional<QString>> {
                    whileOut();
                    if (failure)
                        throw Error(*failure);
                    // A conversation with no entry yields an empty optional, the same answer as
                    // one whose instructions were cleared.
                    co_return stored.value(id);
                },
                .update = [this](QString id, QString text) -> QCoro::Task<std::optional<QString>> {
                    whileOut();
                    if (failure)
                        throw Error(*failure);
                    // The service keeps them trimmed, and none for blanks.
                    const QString kept = text.trimmed();
                    stored.insert(id, kept.isEmpty() ? std::nullopt : std::optional(kept));
                    co_return stored.value(id);
                }};
    }
    // Runs before the failure check in both requests, so a request that fails can also find the
    // conversation changed. The switch is lasting: shown keeps the new id after the request ends.
    void whileOut() {
        if (switchTo)
            shown = *switchTo;
        if (closeSheet)
            instructions.setShowInstructionsSheet(false);
    }

    QMap<QString, std::optional<QString>> stored{{QStringLiteral("c1"), QStringLiteral("Be brief")}};
    std::optional<QString> shown = QStringLiteral("c1");
    std::optional<QString> switchTo;
    std::optional<QString> failure;
    bool closeSheet = false;
    // Declared after the fields its callbacks read, so that these are ready before it is built and
    // outlive it.
    ChatInstructions instructions{service(), [this] { return shown; }};
    QSignalSpy saved{&instructions, &ChatInstructions::saved};
    QSignalSpy failed{&instructions, &ChatInstructions::failed};
};

TEST_F(ChatInstructionsTest, ReadsAndSavesThoseOfTheConversationOnScreen) {
    run(instructions.load());
    EXPECT_TRUE(instructions.showInstructionsSheet());
    EXPECT_EQ(instructions.instructionsDraft(), "Be brief");
    EXPECT_EQ(instructions.conversationInstructions(), "Be brief");
    EXPECT_FALSE(instructions.isLoadingInstructions());

    instructions.setInstructionsDraft(QStringLiteral("  In French  "));
    run(instructions.save());
    EXPECT_EQ(stored.value(QStringLiteral("c1")), "In French");
    // Holds the trimmed text the service kept, not the draft with its blanks.
    EXPECT_EQ(instructions.conversationInstructions(), "In French");
    EXPECT_FALSE(instructions.showInstructionsSheet());
    ASSERT_EQ(saved.count(), 1);
    // The signal's argument tells whether any instructions are now set: true after this save,
    // false after the cleared one below.
    EXPECT_TRUE(saved[0][0].toBool());
    EXPECT_FALSE(instructions.isSavingInstructions());

    // Cleared, they are no longer set.
    run(instructions.load());
    instructions.setInstructionsDraft(QString());
    run(instructions.save());
    EXPECT_FALSE(instructions.conversationInstructions());
    EXPECT_FALSE(saved[1][0].toBool());
}

// The sheet closed, or another conversation shown, before the reply: what was known stays; a failure
// is told only for the conversation on screen.
TEST_F(ChatInstructionsTest, AReplyThatComesTooLateChangesNothing) {
    instructions.setConversationInstructions(QStringLiteral("Known"));
    // Loading opens the sheet and the request then closes it, so the reply "Be brief" finds no
    // sheet and must not replace "Known".
    closeSheet = true;
    run(instructions.load());
    EXPECT_EQ(instructions.conversationInstructions(), "Known");
    EXPECT_FALSE(instructions.isLoadingInstructions());

    closeSheet = false;
    // The sheet stays open this time; the reply for c1 is dropped because c2 is on screen when it
    // comes.
    switchTo = QStringLiteral("c2");
    run(instructions.load());
    EXPECT_EQ(instructions.conversationInstructions(), "Known");

    // From here c2 stays on screen throughout the request, so its failures are reported.
    switchTo.reset();
    failure = QStringLiteral("Offline");
    run(instructions.load());
    EXPECT_FALSE(instructions.showInstructionsSheet()) << "a failed read closes the sheet";
    failure.reset();
    // The failed read closed the sheet. This one succeeds and opens it again, so that the failed
    // save has a sheet to keep.
    run(instructions.load());
    failure = QStringLiteral("Offline");
    run(instructions.save());
    EXPECT_TRUE(instructions.showInstructionsSheet()) << "a failed save keeps the sheet";
    ASSERT_EQ(failed.count(), 2);
    EXPECT_EQ(failed[0][0].toString(), "Could not load the instructions for this chat.");
    EXPECT_EQ(failed[1][0].toString(), "Could not save the instructions for this chat.");

    // The save starts for c2 and fails with c3 on screen, so the count stays at the two failures
    // above.
    switchTo = QStringLiteral("c3");
    run(instructions.save());
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(saved.count(), 0);
}

} // namespace
} // namespace quorlai::test
