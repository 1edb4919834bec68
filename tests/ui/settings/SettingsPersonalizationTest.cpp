/*
 * Covers the personalization tab: when Save is offered, what it sends, and how loads, failures and
 * closing treat edits that are not saved yet. The tab compares its trimmed fields with the last
 * known stored preferences, and most checks follow from that comparison. Tests open the tab with
 * stored values or after a failed load, edit through widgets or the model, then read the state and
 * the recorded requests. Going to another tab and back is the way they start a new load.
 */
#include "SettingsFixture.h"
#include "ui/kit/FormControls.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <functional>

namespace quorlai::test {
namespace {

class SettingsPersonalizationTest : public SettingsTest {
protected:
    // Stores preferences on the service, then opens the window on the tab.
    SettingsView& openWith(const nlohmann::json& stored) {
        // Only the presence of unitSystem and responseStyle counts: they are stored as metric and
        // concise whatever text is given. The name and country are stored as passed, and keys left
        // out leave their fields unset in the update.
        signedInState();
        ChatPreferencesUpdate update;
        if (stored.contains("displayName"))
            update.displayName = QString::fromStdString(stored["displayName"]);
        if (stored.contains("country"))
            update.country = QString::fromStdString(stored["country"]);
        if (stored.contains("unitSystem"))
            update.unitSystem = UnitSystem::metric;
        if (stored.contains("responseStyle"))
            update.responseStyle = ResponseStyle::concise;
        run(personalization->updatePreferences(update));
        SettingsView& window = open("personalization");
        EXPECT_TRUE(settled());
        // Forgets the requests made while opening, so later checks count only what the test itself
        // caused.
        hooks.clearRequests();
        return window;
    }

    // Opens the window on the tab, whose first load fails.
    SettingsView& openAfterAFailedLoad() {
        // Signs in only when there is no state yet. A second opening within one test thus keeps
        // what the service already stores.
        if (!state)
            signedInState();
        // Has to be set before open(), which sends the load. Only that one request fails, so the
        // next load gets a normal answer.
        hooks.respondNext("GET", "/api/user/preferences/chat", 500, R"({"message":"down"})");
        SettingsView& window = open("personalization");
        EXPECT_TRUE(settled());
        return window;
    }

    bool saveEnabled() {
        // Lets pending events run first, so the button has caught up with the latest edit before
        // it is read.
        QCoreApplication::processEvents();
        return find<QAbstractButton>("savePreferencesButton")->isEnabled();
    }

    // Gives the body of the latest save as JSON, or a null value when nothing was sent or the
    // record has no body.
    nlohmann::json lastPut() {
        const auto puts = hooks.requests("PUT", "/api/user/preferences/chat");
        return puts.empty() ? nlohmann::json() : nlohmann::json::parse(puts.back().value("body", std::string("null")));
    }
};

TEST_F(SettingsPersonalizationTest, SaveIsEnabledOnlyWhileTheTrimmedFieldsDiffer) {
    SettingsView& window = openWith({{"displayName", "Ada"}, {"unitSystem", "metric"}});
    EXPECT_EQ(window.personalization().state().displayName, "Ada");
    EXPECT_EQ(window.personalization().state().unitSystem, UnitSystem::metric);
    EXPECT_FALSE(saveEnabled());
    type("displayNameField", "Adax");
    EXPECT_TRUE(saveEnabled());
    // Typing the stored name again removes the difference, so Save goes by the values and not by
    // whether the field was touched. "  Ada  " trims to "Ada" and counts as unchanged too.
    type("displayNameField", "Ada");
    EXPECT_FALSE(saveEnabled());
    type("displayNameField", "  Ada  ");
    EXPECT_FALSE(saveEnabled());
    // No unit system against a stored metric is a difference like any other, so clearing a choice
    // can be saved.
    window.personalization().setUnitSystem(std::nullopt);
    EXPECT_TRUE(saveEnabled());
}

TEST_F(SettingsPersonalizationTest, SaveSendsOnlyChangedFieldsAndShowsWhatWasStored) {
    SettingsView& window = openWith({{"displayName", "Ada"}, {"country", "France"}, {"unitSystem", "metric"},
                                     {"responseStyle", "concise"}});
    // Emptying the field means removing the country: it goes out as null, not as an empty string.
    // The unchanged name is left out of the request altogether.
    type("countryField", "");
    window.personalization().setUnitSystem(std::nullopt);
    window.personalization().setResponseStyle(ResponseStyle::detailed);
    click("savePreferencesButton");
    ASSERT_TRUE(settled());
    EXPECT_EQ(lastPut(), (nlohmann::json{{"country", nullptr}, {"unitSystem", nullptr}, {"responseStyle", "detailed"}}));
    EXPECT_EQ(window.personalization().state().preferencesSavedMessage,
              "Saved. New messages will use these settings.");
    EXPECT_EQ(window.personalization().state().displayName, "Ada");
    // The state shows a missing country as an empty text, while the service holds no value at all,
    // as the fetch below confirms.
    EXPECT_EQ(window.personalization().state().country, "");
    EXPECT_FALSE(window.personalization().preferencesChanged());
    EXPECT_FALSE(saveEnabled());
    const ChatPreferences stored = run(personalization->fetchPreferences());
    EXPECT_EQ(stored.displayName, "Ada");
    EXPECT_FALSE(stored.country);
    EXPECT_EQ(stored.responseStyle, "detailed");
}

TEST_F(SettingsPersonalizationTest, LongStoredInstructionsAreNeverCut) {
    signedInState();
    // 500 characters over the limit of 2000 that the counter shows. The whole text stays in the
    // state, and Save stays off because nothing was edited.
    const std::string longText(2500, 'x');
    hooks.respondNext("GET", "/api/user/preferences/chat", 200,
                      nlohmann::json{{"preferences", {{"customInstructions", longText}, {"unitSystem", "Metric"}}}}.dump());
    SettingsView& window = open("personalization");
    ASSERT_TRUE(settled());
    EXPECT_EQ(window.personalization().state().customInstructions.size(), 2500);
    EXPECT_FALSE(window.personalization().state().unitSystem); // a text that names no case
    EXPECT_EQ(find<QLabel>("instructionsCounter")->text(), "2500 / 2000");
    EXPECT_FALSE(saveEnabled());
}

TEST_F(SettingsPersonalizationTest, FailuresKeepWhatTheUserTyped) {
    SettingsView& window = openAfterAFailedLoad();
    EXPECT_EQ(window.personalization().state().preferencesErrorMessage,
              "Couldn't load your personalization settings.");
    // A failed load leaves nothing to compare with, and Save stays off while the fields are
    // untouched.
    EXPECT_FALSE(window.personalization().state().preferencesLoaded);
    EXPECT_FALSE(saveEnabled());

    // Coming back to the tab loads again, this time with success, so the failing save below starts
    // from known stored values.
    click("settingsTab:memory");
    click("settingsTab:personalization");
    ASSERT_TRUE(settled());
    type("displayNameField", "Grace");
    hooks.respondNext("PUT", "/api/user/preferences/chat", 500, R"({"message":"down"})");
    click("savePreferencesButton");
    ASSERT_TRUE(settled());
    EXPECT_EQ(window.personalization().state().preferencesErrorMessage,
              "Couldn't save your settings. Please try again.");
    EXPECT_EQ(window.personalization().state().displayName, "Grace");
    // The failed save does not count as stored, so the typed name still differs and can be sent
    // again.
    EXPECT_TRUE(saveEnabled());
}

TEST_F(SettingsPersonalizationTest, ReplyWithoutPreferencesKeepsTheSavedValues) {
    SettingsView& window = openWith({{"displayName", "Ada"}});
    type("displayNameField", "Grace");
    // The save succeeds but its reply names no values. What was sent then becomes the new stored
    // state, so "Grace" no longer differs and Save turns off.
    hooks.respondNext("PUT", "/api/user/preferences/chat", 200, "{}");
    click("savePreferencesButton");
    ASSERT_TRUE(settled());
    EXPECT_EQ(window.personalization().state().displayName, "Grace");
    ASSERT_TRUE(window.personalization().state().preferencesLoaded);
    EXPECT_EQ(window.personalization().state().preferencesLoaded->displayName, "Grace");
    EXPECT_FALSE(saveEnabled());
}

// Also edits typed after a failed first load (the second pass; "Ada" is stored by the first).
TEST_F(SettingsPersonalizationTest, ReloadAsksBeforeReplacingUnsavedEdits) {
    // The order of the passes matters: the first stores "Ada", and the second relies on finding it
    // there after its failed load.
    for (const bool firstLoadFails : {false, true}) {
        SCOPED_TRACE(firstLoadFails);
        SettingsView& window = firstLoadFails ? openAfterAFailedLoad() : openWith({{"displayName", "Ada"}});
        type("displayNameField", "Grace");
        click("settingsTab:memory");
        click("settingsTab:personalization");
        answerAlert("replaceEditsAlert", "Keep Editing");
        EXPECT_EQ(window.personalization().state().displayName, "Grace");
        // In the second pass no preferences were ever loaded, yet the typed name still counts as
        // an unsaved edit.
        EXPECT_TRUE(window.personalization().preferencesChanged());

        click("settingsTab:memory");
        click("settingsTab:personalization");
        answerAlert("replaceEditsAlert", "Discard Changes");
        // After the failed first load this value can only come from the reload, so discarding
        // takes over the newly loaded preferences.
        EXPECT_EQ(window.personalization().state().displayName, "Ada");
        EXPECT_FALSE(window.personalization().preferencesChanged());
    }
}

// Nothing is sent before Save: closing the settings with edits, by its close button, Escape or the
// window's close, asks first. Keeping them keeps the window open; discarding closes it and sends nothing.
TEST_F(SettingsPersonalizationTest, ClosingWithUnsavedEditsAsksFirst) {
    SettingsView& window = openWith({{"displayName", "Ada"}});
    type("displayNameField", "Grace");
    // The question is a window of its own, so it is searched for among the top-level widgets. The
    // visibility test passes over boxes answered in earlier rounds that may not be deleted yet.
    // Null means that none appeared in time.
    const auto question = [&]() -> QMessageBox* {
        QMessageBox* found = nullptr;
        waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget);
                    box && box->isVisible() && box->objectName() == "discardEditsAlert")
                    found = box;
            return found != nullptr;
        });
        return found;
    };
    // Each way returns while its question is still open, which lets the test look at the box
    // afterwards. For the window's own close, close() returns false because the closing is refused
    // until the user has answered.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"close button", [&] { click("settingsClose"); }},
        {"Escape", [&] { QTest::keyClick(find<QLineEdit>("displayNameField"), Qt::Key_Escape); }},
        {"window close", [&] { EXPECT_FALSE(window.close()); }},
    };
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        close();
        QMessageBox* box = question();
        ASSERT_TRUE(box) << "closing asks";
        EXPECT_EQ(box->text(), "Discard your changes?");
        auto* keep = box->findChild<QAbstractButton*>("keepEditingButton");
        ASSERT_TRUE(keep);
        EXPECT_EQ(keep->text(), "Keep Editing");
        keep->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.personalization().state().displayName, "Grace");
    }

    // Discarding comes last because it really closes the window, which the three rounds above
    // still needed.
    click("settingsClose");
    QMessageBox* box = question();
    ASSERT_TRUE(box);
    box->findChild<QAbstractButton*>("discardChangesButton")->click();
    ASSERT_TRUE(waitFor([&] { return !window.isVisible(); })) << "discarding lets the window close";
    // Discarding also puts the fields back to the stored values instead of leaving the typed name
    // in the state.
    EXPECT_EQ(window.personalization().state().displayName, "Ada");
    EXPECT_TRUE(hooks.requests("PUT", "/api/user/preferences/chat").empty());
}

TEST_F(SettingsPersonalizationTest, LoadBegunBeforeASaveIsIgnored) {
    SettingsView& window = openWith({{"displayName", "Ada"}});
    type("displayNameField", "Grace");
    // A reload whose answer still holds the old name arrives after the save.
    hooks.respondNext("GET", "/api/user/preferences/chat", 200,
                      nlohmann::json{{"preferences", {{"displayName", "Ada"}}}}.dump());
    // 800 ms leaves room for the undelayed save to finish while this load is still waiting.
    hooks.delayNext("GET", "/api/user/preferences/chat", 800);
    click("settingsTab:memory");
    click("settingsTab:personalization");
    // Makes sure the load is under way before save() is called; otherwise the two would not
    // overlap and the test would prove nothing.
    ASSERT_TRUE(window.personalization().state().isLoadingPreferences);
    window.personalization().save();
    ASSERT_TRUE(
        waitFor([&] { return window.personalization().state().preferencesSavedMessage.has_value(); }));
    // Waits for the late load to be over as well, since the checks below mean little until its old
    // name has had the chance to do harm.
    ASSERT_TRUE(waitFor([&] {
        return hooks.requests("GET", "/api/user/preferences/chat").size() == 1 &&
               !window.personalization().state().isLoadingPreferences;
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.personalization().state().displayName, "Grace");
    EXPECT_EQ(window.personalization().state().preferencesLoaded->displayName, "Grace");
    // The ignored answer must not raise the question about replacing edits either: after the save
    // there are none left to lose.
    EXPECT_FALSE(window.openAlert());
}

} // namespace
} // namespace quorlai::test
