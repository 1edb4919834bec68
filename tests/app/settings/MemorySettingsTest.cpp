/*
 * Checks the memory settings page against scripted replies, and the helper that puts a forgotten
 * memory back in its place. The page gets its requests as a set of coroutines that read the
 * fixture's fields when they run, so a test changes a flag to make the next request fail or wait.
 * Requests that aren't held finish inside the page call that starts them, which is why the tests
 * look at the page's state without running an event loop.
 */
#include "app/settings/MemorySettings.h"

#include "app/settings/PendingReply.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace quorlai::test {
namespace {

// Only the id matters to these tests; the text follows from it, as in "fact 2" for id 2.
Memory memory(qint64 id) {
    return Memory{id, QStringLiteral("fact %1").arg(id), std::nullopt, std::nullopt, std::nullopt};
}

std::vector<qint64> ids(const std::vector<Memory>& list) {
    std::vector<qint64> result;
    for (const Memory& m : list)
        result.push_back(m.id);
    return result;
}

// Memory 2 is restored to each list. The follower decides the place if it is still there: in {3,
// 1, 4} with follower 3 it goes to the front, although the old index was 1. Without the follower
// the old index is used, cut to the list's length, so index 1 in an empty list becomes 0. A memory
// that is already in the list is not added twice.
TEST(MemorySettingsRestore, PutsTheMemoryBackBeforeItsFollower) {
    const struct {
        const char* name;
        std::vector<qint64> now;
        // Where the memory stood before it was taken out.
        qint64 index;
        // The id that came right after it, or none if it was the last.
        std::optional<qint64> next;
        std::vector<qint64> expected;
    } cases[] = {
        {"follower still there", {1, 3, 4}, 1, 3, {1, 2, 3, 4}},
        {"follower moved", {3, 1, 4}, 1, 3, {2, 3, 1, 4}},
        {"follower gone: the old place", {1, 4}, 1, 3, {1, 2, 4}},
        {"follower gone, list shorter", {}, 1, 3, {2}},
        {"was the last", {1, 3}, 2, std::nullopt, {1, 3, 2}},
        {"already back", {1, 2, 3}, 1, 3, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Memory> list;
        for (qint64 id : c.now)
            list.push_back(memory(id));
        MemorySettings::restore(list, memory(2), c.index, c.next);
        EXPECT_EQ(ids(list), c.expected);
    }
}

// The page over scripted replies.
class MemorySettingsTest : public ::testing::Test {
protected:
    MemorySettings::Calls calls() {
        return {.list = [this]() -> QCoro::Task<MemoryList> {
                    if (holdList)
                        co_await listReply.wait();
                    // The fields are read after the wait, so a held reply carries what they hold
                    // when it is released.
                    co_return MemoryList{stored, 3, storedEnabled};
                },
                .add = [this](QString content) -> QCoro::Task<MemoryWrite> {
                    if (full)
                        throw MemoryError::limitReached(QStringLiteral("No room left."));
                    co_return MemoryWrite{Memory{9, content, std::nullopt, std::nullopt, std::nullopt}, true};
                },
                .remove = [this](qint64) -> QCoro::Task<> {
                    if (failDelete)
                        throw std::runtime_error("offline");
                    co_return;
                },
                .clear = []() -> QCoro::Task<qint64> { co_return 2; },
                .putPreferences =
                    [](ChatPreferencesUpdate update) -> QCoro::Task<std::optional<ChatPreferences>> {
                    ChatPreferences reply;
                    reply.memoryEnabled = update.memoryEnabled;
                    co_return reply;
                }};
    }

    std::vector<Memory> stored{memory(1), memory(2)};
    bool storedEnabled = true;
    bool holdList = false;
    bool full = false;
    bool failDelete = false;
    PendingReply listReply;
    // Declared last, so that the page is destroyed before the fields its requests use.
    MemorySettings page{calls()};
};

TEST_F(MemorySettingsTest, AddingUpToTheLimit) {
    page.load();
    ASSERT_EQ(page.state().memoryLimit, 3);
    page.setNewMemory(QStringLiteral("  I like tea "));
    page.saveMemory();
    EXPECT_EQ(page.state().memories.back().content, "I like tea");
    EXPECT_EQ(page.state().newMemory, "");
    // Two stored memories and the new one make 3, which is the limit the service gave.
    EXPECT_TRUE(page.state().isMemoryFull());

    page.setNewMemory(QStringLiteral("one more"));
    full = true;
    page.saveMemory(); // refused here: the list is full
    EXPECT_EQ(page.state().memories.size(), 3u);
    // Leaves two on the page, so the next save passes the page's own check and it is the service
    // that refuses. The text stays in the field for another try.
    page.forgetMemory(page.state().memories.front());
    page.saveMemory();
    EXPECT_EQ(page.state().memoryErrorMessage, "Memory is full — No room left.");
    EXPECT_EQ(page.state().newMemory, "one more");
}

TEST_F(MemorySettingsTest, AFailedForgetBringsOnlyThatMemoryBack) {
    page.load();
    failDelete = true;
    // The page's list must end as 1, 2 again: the memory returns to its old place in front of 2,
    // not to the end.
    page.forgetMemory(memory(1));
    EXPECT_EQ(ids(page.state().memories), (std::vector<qint64>{1, 2}));
    EXPECT_EQ(page.state().memoryErrorMessage, "Couldn't forget that. Please try again.");
}

TEST_F(MemorySettingsTest, TheSwitchWinsOverALoadBegunBeforeIt) {
    holdList = true;
    page.load();
    // The load is still waiting here, so its reply is older than this choice and must not undo it.
    page.setMemoryEnabled(false);
    EXPECT_FALSE(page.state().memoryEnabled);
    EXPECT_EQ(page.state().memoryNoticeMessage, "Memory off. Your memories are kept but will not be sent.");
    listReply.arrive(); // says memory is on
    EXPECT_FALSE(page.state().isLoadingMemories);
    EXPECT_FALSE(page.state().memoryEnabled);
}

TEST_F(MemorySettingsTest, ForgettingEverythingAsksFirst) {
    std::vector<SettingsQuestion> asked;
    page.setAsk([&](SettingsQuestion question) { asked.push_back(std::move(question)); });
    page.load();
    page.confirmForgetAllMemories();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].message.startsWith("This deletes all 2 saved memories"));
    EXPECT_EQ(page.state().memories.size(), 2u);
    // Nothing is deleted until the question's own callback runs; the check above still finds both
    // memories.
    asked[0].onConfirm();
    EXPECT_TRUE(page.state().memories.empty());
    EXPECT_EQ(page.state().memoryNoticeMessage, "2 memories deleted.");
}

} // namespace
} // namespace quorlai::test
