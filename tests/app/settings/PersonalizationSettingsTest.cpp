/*
 * Checks how the personalization form tells edits from loaded values, and what happens when loads,
 * saves and edits overlap. The form keeps the preferences last loaded next to the fields being
 * edited; comparing the two decides what a save sends and whether a new load must ask first. The
 * fixture's fields play the service, and a held fetch lets a test save or drop the load before the
 * reply comes.
 */
#include "app/settings/PersonalizationSettings.h"

#include "app/settings/PendingReply.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace quorlai::test {
namespace {

// Fields not given here stay unset, as they would be for a user who never chose them.
ChatPreferences stored(std::optional<QString> name, std::optional<QString> units = std::nullopt) {
    ChatPreferences preferences;
    preferences.displayName = std::move(name);
    preferences.unitSystem = std::move(units);
    return preferences;
}

// The form over scripted replies: what the service holds, what each save sent, and replies held back
// on request.
class PersonalizationSettingsTest : public ::testing::Test {
protected:
    PersonalizationSettings::Calls calls() {
        return {.fetch = [this]() -> QCoro::Task<ChatPreferences> {
                    if (holdFetch)
                        co_await fetchReply.wait();
                    // The value is read when the coroutine resumes, so a held fetch returns what
                    // the service holds at release, not at the start of the load.
                    co_return service;
                },
                .put = [this](ChatPreferencesUpdate update) -> QCoro::Task<std::optional<ChatPreferences>> {
                    // Recorded before the failure, so a refused save is listed as well.
                    sent.push_back(update);
                    if (failSave)
                        throw std::runtime_error("offline");
                    co_return std::nullopt; // a reply without the record
                }};
    }

    ChatPreferences service = stored(QStringLiteral("Ada"), QStringLiteral("metric"));
    bool holdFetch = false;
    bool failSave = false;
    PendingReply fetchReply;
    std::vector<ChatPreferencesUpdate> sent;
    std::vector<SettingsQuestion> asked;
    // Declared last, so that the form is destroyed before the fields its requests use.
    PersonalizationSettings form{calls()};
};

TEST_F(PersonalizationSettingsTest, SavesOnlyWhatChangedAndKeepsItAsLoaded) {
    form.load();
    ASSERT_FALSE(form.state().isLoadingPreferences);
    EXPECT_FALSE(form.preferencesChanged());
    form.setDisplayName(QStringLiteral("  Ada  ")); // the same once trimmed
    form.setCountry(QStringLiteral(" France "));
    form.setUnitSystem(std::nullopt);
    ASSERT_TRUE(form.preferencesChanged());
    form.save();

    ASSERT_EQ(sent.size(), 1u);
    // An update field has two levels. An empty outer optional means the value is unchanged and
    // isn't sent; a set outer one with nothing inside means the value is cleared, as for the unit
    // system below.
    EXPECT_FALSE(sent[0].displayName);
    EXPECT_EQ(sent[0].country, " France ");
    ASSERT_TRUE(sent[0].unitSystem);
    EXPECT_FALSE(*sent[0].unitSystem); // cleared
    EXPECT_FALSE(sent[0].language || sent[0].responseStyle || sent[0].customInstructions);
    // A reply without the record confirms what was sent, as the service stores it.
    ASSERT_TRUE(form.state().preferencesLoaded);
    // The country was sent as " France ", but the form keeps it trimmed. Otherwise the form would
    // differ from the stored value and still count as changed.
    EXPECT_EQ(form.state().preferencesLoaded->country, "France");
    EXPECT_EQ(form.state().preferencesLoaded->unitSystem, std::nullopt);
    EXPECT_EQ(form.state().country, "France");
    EXPECT_FALSE(form.preferencesChanged());
    EXPECT_EQ(form.state().preferencesSavedMessage, "Saved. New messages will use these settings.");
}

TEST_F(PersonalizationSettingsTest, AFailedSaveKeepsTheEdits) {
    form.load();
    failSave = true;
    form.setDisplayName(QStringLiteral("Grace"));
    form.save();
    EXPECT_EQ(form.state().preferencesErrorMessage, "Couldn't save your settings. Please try again.");
    EXPECT_EQ(form.state().displayName, "Grace");
    EXPECT_TRUE(form.preferencesChanged());
}

TEST_F(PersonalizationSettingsTest, ALoadOverEditsAsksBeforeReplacingThem) {
    form.setAsk([this](SettingsQuestion question) { asked.push_back(std::move(question)); });
    // Both answers run on one form, so each round ends by putting the service and the form back to
    // the first values.
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discard" : "keep editing");
        asked.clear();
        form.load();
        form.setDisplayName(QStringLiteral("Grace"));
        // Differs from both the loaded name and the edit, so the checks below can tell which of
        // the three is shown.
        service = stored(QStringLiteral("Linus"));
        form.load();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].name, "replaceEditsAlert");
        EXPECT_EQ(form.state().displayName, "Grace"); // nothing replaced before the answer
        discard ? asked[0].onConfirm() : asked[0].onCancel();
        EXPECT_EQ(form.state().displayName, discard ? "Linus" : "Grace");
        // The new values become the ones to compare with under either answer; keeping the edits
        // only leaves the fields alone.
        EXPECT_EQ(form.state().preferencesLoaded->displayName, "Linus");
        service = stored(QStringLiteral("Ada"), QStringLiteral("metric"));
        form.applyLoadedPreferences(service);
    }
}

TEST_F(PersonalizationSettingsTest, ALoadBegunBeforeASaveLeavesTheSavedValues) {
    form.load();
    holdFetch = true;
    // This second load waits, while the first one has already filled the form.
    form.load();
    ASSERT_TRUE(fetchReply.isAwaited());
    form.setDisplayName(QStringLiteral("Grace"));
    form.save();
    // What the late reply will bring. The save came after that load began, so its values must
    // stay.
    service = stored(QStringLiteral("Old"));
    fetchReply.arrive();
    EXPECT_FALSE(form.state().isLoadingPreferences);
    EXPECT_EQ(form.state().displayName, "Grace");
    EXPECT_EQ(form.state().preferencesLoaded->displayName, "Grace");
}

TEST_F(PersonalizationSettingsTest, ADroppedLoadChangesNothing) {
    holdFetch = true;
    form.load();
    form.dropLoad();
    fetchReply.arrive();
    // Still loading, because a dropped load's reply is ignored entirely and doesn't even end the
    // loading state.
    EXPECT_TRUE(form.state().isLoadingPreferences);
    EXPECT_FALSE(form.state().preferencesLoaded);
}

} // namespace
} // namespace quorlai::test
