/*
 * Exercises the memory tab through its widgets and its model, comparing the model's state with the
 * texts shown and, in places, with what the service stores. openWith() seeds the service and opens
 * the tab; a test then acts, waits for the requests to finish and reads the result. The hooks
 * replace or delay the next reply for one method and path, which is how failures and overlapping
 * requests are staged. They have to be set before the action that sends the request.
 */
#include "SettingsFixture.h"

#include <QLabel>

namespace quorlai::test {
namespace {

class SettingsMemoryTest : public SettingsTest {
protected:
    // The facts are stored one after another before the window opens, so the tab's first load
    // already finds them. An empty list opens the tab on an empty memory.
    SettingsView& openWith(const QStringList& facts) {
        signedInState();
        for (const QString& fact : facts)
            run(memories->addMemory(fact));
        SettingsView& window = open("memory");
        EXPECT_TRUE(settled());
        return window;
    }

    // Keeps the order of the state's list, so comparing the result checks positions as well as
    // contents.
    static QStringList contents(SettingsView& window) {
        QStringList list;
        for (const Memory& m : window.memory().state().memories)
            list << m.content;
        return list;
    }
};

TEST_F(SettingsMemoryTest, AddsTrimmedFactsAndReportsDuplicatesAndAFullMemory) {
    SettingsView& window = openWith({"I fly a drone"});
    EXPECT_EQ(find<QLabel>("memoryCount")->text(), "1 of 25 saved");
    // Three spaces trim to nothing, so there is no fact to save and the button stays disabled.
    type("newMemoryField", "   ");
    EXPECT_FALSE(find<QAbstractButton>("saveMemoryButton")->isEnabled());

    type("newMemoryField", "  I live in Lyon  ");
    click("saveMemoryButton");
    ASSERT_TRUE(settled());
    EXPECT_EQ(contents(window), (QStringList{"I fly a drone", "I live in Lyon"}));
    EXPECT_EQ(window.memory().state().memoryNoticeMessage, "Saved. The AI will know this in new chats.");
    EXPECT_EQ(window.memory().state().newMemory, "");

    type("newMemoryField", "i fly a drone");
    click("saveMemoryButton");
    ASSERT_TRUE(settled());
    EXPECT_EQ(contents(window).size(), 2);
    EXPECT_EQ(window.memory().state().memoryNoticeMessage,
              "Already remembered — you had saved something that says this.");

    // Only two of 25 places are taken, so the refusal has to be scripted. The service's message
    // follows the fixed "Memory is full" text, and the typed fact stays in the field for another
    // try.
    hooks.respondNext("POST", "/api/user/memory", 409, R"({"message":"No room left."})");
    type("newMemoryField", "I like tea");
    click("saveMemoryButton");
    ASSERT_TRUE(settled());
    EXPECT_EQ(window.memory().state().memoryErrorMessage, "Memory is full — No room left.");
    EXPECT_EQ(window.memory().state().newMemory, "I like tea");
}

TEST_F(SettingsMemoryTest, AFullMemoryDisablesTheFormUntilOneIsForgotten) {
    QStringList facts;
    // Exactly 25 facts reach the limit, which replaces the count with the "full" text; forgetting
    // one gives "24 of 25 saved" and opens the form again.
    for (int i = 0; i < 25; ++i)
        facts << QStringLiteral("fact %1").arg(i);
    SettingsView& window = openWith(facts);
    QCoreApplication::processEvents();
    EXPECT_EQ(find<QLabel>("memoryCount")->text(), "Memory is full. Delete one to make room.");
    EXPECT_FALSE(find<QLineEdit>("newMemoryField")->isEnabled());
    click(QStringLiteral("forgetMemory:%1").arg(window.memory().state().memories.front().id));
    ASSERT_TRUE(settled());
    QCoreApplication::processEvents();
    EXPECT_EQ(find<QLabel>("memoryCount")->text(), "24 of 25 saved");
    EXPECT_TRUE(find<QLineEdit>("newMemoryField")->isEnabled());
}

TEST_F(SettingsMemoryTest, FailedForgetPutsBackOnlyThatMemory) {
    SettingsView& window = openWith({"A", "B", "C"});
    const Memory b = window.memory().state().memories[1];
    const Memory c = window.memory().state().memories[2];
    const std::string path = "/api/user/memory/" + std::to_string(b.id);
    // Both hooks apply to the same request: the deletion of B fails, and only after 600 ms. C has
    // a path of its own and is not held up.
    hooks.respondNext("DELETE", path, 500, R"({"message":"down"})");
    hooks.delayNext("DELETE", path, 600);
    window.memory().forgetMemory(b);
    window.memory().forgetMemory(c); // succeeds while the first is still waiting
    // Both entries leave the list at once, before either reply is in.
    EXPECT_EQ(contents(window), (QStringList{"A"}));
    ASSERT_TRUE(waitFor([&] { return window.memory().state().memoryErrorMessage.has_value(); }));
    EXPECT_EQ(window.memory().state().memoryErrorMessage, "Couldn't forget that. Please try again.");
    // B returns to its place behind A while C stays gone. Putting back the whole list as it was
    // before B's request would wrongly revive C.
    EXPECT_EQ(contents(window), (QStringList{"A", "B"}));
}

TEST_F(SettingsMemoryTest, ForgetEverythingAsksWithTheCount) {
    SettingsView& window = openWith({"A", "B", "C"});
    EXPECT_EQ(
        window.memory().forgetAllMessage(),
        "This deletes all 3 saved memories and cannot be undone. If you only want the AI to stop using them, "
        "turn off \"Use memory in chats\" instead.");
    click("forgetAllMemoriesButton");
    // Cancelling must leave all three memories, so the question is asked a second time for the
    // real deletion.
    answerAlert("forgetAllMemoriesAlert", "Cancel");
    EXPECT_EQ(contents(window).size(), 3);
    click("forgetAllMemoriesButton");
    answerAlert("forgetAllMemoriesAlert", "Forget everything");
    ASSERT_TRUE(waitFor([&] { return window.memory().state().memoryNoticeMessage.has_value(); }));
    EXPECT_EQ(window.memory().state().memoryNoticeMessage, "3 memories deleted.");
    EXPECT_TRUE(contents(window).isEmpty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(find<QLabel>("noMemories"));
    EXPECT_TRUE(run(memories->listMemories()).memories.empty());
}

TEST_F(SettingsMemoryTest, MemorySwitchRepliesDecideTheSwitch) {
    struct Case {
        // A status of 0 scripts no reply. The field shown is the switch's final position, after
        // the reply has been handled; each case begins with memory on and switches it off.
        const char* name;
        int status;
        std::string body; // empty: the service's own answer
        bool shown;
        std::optional<QString> notice;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"stored", 0, "", false, "Memory off. Your memories are kept but will not be sent.", std::nullopt},
        {"no record: what was asked", 200, "{}", false, "Memory off. Your memories are kept but will not be sent.",
         std::nullopt},
        {"record without the field", 200, R"({"preferences":{}})", false,
         "Memory off. Your memories are kept but will not be sent.", std::nullopt},
        {"the service says on", 200, R"({"preferences":{"memoryEnabled":true}})", true,
         "Memory on. Saved memories will be included in new messages.", std::nullopt},
        {"failure", 500, R"({"message":"down"})", true, std::nullopt, "Couldn't change that setting. Please try again."},
    };
    SettingsView& window = openWith({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Turns memory on at the service itself, whatever the last case left there. Leaving the
        // tab and coming back then loads that value into the window.
        run(personalization->updatePreferences({.memoryEnabled = true}));
        click("settingsTab:general");
        click("settingsTab:memory");
        ASSERT_TRUE(settled());
        ASSERT_TRUE(window.memory().state().memoryEnabled);
        if (c.status)
            hooks.respondNext("PUT", "/api/user/preferences/chat", c.status, c.body);
        click("memorySwitch");
        // The switch moves before the reply arrives. In the failure case it therefore goes from
        // off back to on, and when the service answers "on" it does the same but with a notice
        // instead of an error.
        EXPECT_FALSE(window.memory().state().memoryEnabled);
        ASSERT_TRUE(settled());
        EXPECT_EQ(window.memory().state().memoryEnabled, c.shown);
        EXPECT_EQ(window.memory().state().memoryNoticeMessage, c.notice);
        EXPECT_EQ(window.memory().state().memoryErrorMessage, c.error);
    }
}

TEST_F(SettingsMemoryTest, SwitchWaitsForItsSaveAndAnOlderLoadCannotUndoIt) {
    SettingsView& window = openWith({"A"});
    // Holding the save open for 500 ms gives time to see the disabled switch and to try a second
    // change.
    hooks.delayNext("PUT", "/api/user/preferences/chat", 500);
    click("memorySwitch");
    QCoreApplication::processEvents();
    EXPECT_FALSE(find<QAbstractButton>("memorySwitch")->isEnabled());
    window.memory().setMemoryEnabled(true); // a second change while the first is saved is not taken
    EXPECT_FALSE(window.memory().state().memoryEnabled);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(window.memory().state().memoryEnabled);
    // A single request shows that the second change was neither sent at once nor queued for later.
    EXPECT_EQ(hooks.requests("PUT", "/api/user/preferences/chat").size(), 1u);

    // A list read before the switch's save still says "on": it does not move the switch back.
    run(personalization->updatePreferences({.memoryEnabled = true}));
    click("settingsTab:general");
    click("settingsTab:memory");
    ASSERT_TRUE(settled());
    ASSERT_TRUE(window.memory().state().memoryEnabled);
    // The delay keeps the list request open while the switch is changed and saved, so its answer
    // comes in last. It must be set before the return to the tab, which sends that request.
    hooks.delayNext("GET", "/api/user/memory", 600);
    click("settingsTab:general");
    click("settingsTab:memory");
    window.memory().setMemoryEnabled(false);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(window.memory().state().memoryEnabled);
}

} // namespace
} // namespace quorlai::test
