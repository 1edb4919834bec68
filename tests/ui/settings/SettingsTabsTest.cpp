/*
 * Drives single tabs of the settings window through their widgets and compares three things: what
 * the tab shows, what the app's state or stored settings hold, and what the test service was
 * asked. A case opens the window on a tab, clicks controls by object name and waits for the save
 * to end before it reads the outcome, since replies come after the click. Where a reply matters,
 * it is scripted through hooks before the click that triggers the request. Labels and buttons are
 * looked up again after a change, because a tab may have redrawn itself by then.
 */
#include "SettingsFixture.h"
#include "app/AccountSession.h"
#include "app/ChatList.h"
#include "app/ModelSelection.h"
#include "start/AppTheme.h"
#include "ui/settings/SettingsTabViews.h"

#include <QLabel>

namespace quorlai::test {
namespace {

using SettingsTabsTest = SettingsTest;

TEST_F(SettingsTabsTest, MarketingSwitchRepliesDecideTheSwitch) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool shown;
        std::optional<QString> error;
    };
    // Status 0 scripts no reply, so the request is answered by the test service itself. Each case
    // starts on and asks for off: shown is false where the change stands, and true where the reply
    // or a failure puts the switch back on.
    const Case cases[] = {
        {"stored", 0, "", false, std::nullopt},
        {"reply without the key: what was asked", 200, "{}", false, std::nullopt},
        {"the service says on", 200, R"({"marketingEmails":true})", true, std::nullopt},
        {"failure", 500, R"({"message":"down"})", true, "Couldn't save that change. Please try again."},
    };
    signedInState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves false stored. Without this line the next click would ask for on
        // instead of off.
        run(user->setMarketingEmails(true));
        SettingsView& window = open("notifications");
        ASSERT_TRUE(window.notifications().state().marketingEmails);
        // Setting the preference and opening the window send requests too; they must not count
        // towards the single PUT expected below.
        hooks.clearRequests();
        if (c.status)
            hooks.respondNext("PUT", "/api/user/preferences/marketing", c.status, c.body);
        // Holds the reply back so that the checks between the click and settled() see the tab
        // while its save is still under way.
        hooks.delayNext("PUT", "/api/user/preferences/marketing", 300);
        click("marketingSwitch");
        // The state changes before the reply is there, which is why a failure has to turn it back.
        EXPECT_FALSE(window.notifications().state().marketingEmails);
        QCoreApplication::processEvents();
        // One save at a time: the switch waits for its answer.
        EXPECT_FALSE(find<QAbstractButton>("marketingSwitch")->isEnabled());
        // Calls the tab directly, past the disabled switch. The call must be dropped while a save
        // runs: a second PUT would break the count below.
        window.notifications().setMarketingEmails(true);
        ASSERT_TRUE(settled());
        EXPECT_EQ(window.notifications().state().marketingEmails, c.shown);
        EXPECT_EQ(window.notifications().state().marketingErrorMessage, c.error);
        EXPECT_EQ(hooks.requests("PUT", "/api/user/preferences/marketing").size(), 1u);
    }
    // The stored preference is what the next opening shows.
    run(user->setMarketingEmails(false));
    // The change above went past the window, so a fresh window can show it only by reading the
    // preference.
    EXPECT_FALSE(open("notifications").notifications().state().marketingEmails);
}

TEST_F(SettingsTabsTest, ModelsTabSwitchesVisibilityAndKeepsOneOn) {
    open("models");
    const std::vector<AIModel> catalog = state->models().modelCatalog();
    ASSERT_GE(catalog.size(), 3u);
    auto* models = view->tabContent()->findChild<ModelTogglesView*>();
    ASSERT_TRUE(models);
    // Handles queued events before reading, so a pending redraw is done, and finds the label anew
    // in case that redraw replaced it.
    auto countText = [&] {
        QCoreApplication::processEvents();
        return find<QLabel>("modelCount")->text();
    };
    // Both %1 places take the same number: a catalog of 3 reads "3 of 3 models on".
    EXPECT_EQ(countText(),
              QStringLiteral("%1 of %1 models on. Keep at least one on so you can send messages.")
                  .arg(catalog.size()));
    EXPECT_FALSE(find<QAbstractButton>("enableAllModels")->isEnabled());

    const QString second = catalog[1].key();
    click("modelSwitch:" + second);
    ASSERT_TRUE(waitFor([&] { return !models->savingModelId(); }));
    EXPECT_TRUE(state->models().disabledModelIds().contains(second));
    // With 3 models and one switched off, the text starts with "2 of 3".
    EXPECT_TRUE(
        countText().startsWith(QStringLiteral("%1 of %2").arg(catalog.size() - 1).arg(catalog.size())));

    // One model has to stay on, so this leaves the first of the catalog on and locks its switch.
    click("disableAllModels");
    ASSERT_TRUE(waitFor([&] { return !models->isSavingAll(); }));
    QCoreApplication::processEvents();
    const QString first = catalog[0].key();
    EXPECT_FALSE(find<QAbstractButton>("modelSwitch:" + first)->isEnabled()); // the only one on
    EXPECT_TRUE(find<QLabel>("modelDetail")->text().endsWith(" · your only model that is on"));
    EXPECT_FALSE(find<QAbstractButton>("disableAllModels")->isEnabled());

    // A refusal shows the service's sentence, or the tab's own when it has none.
    for (const auto& [body, shown] :
         {std::pair<std::string, QString>{R"({"message":"Keep one."})", "Keep one."},
          std::pair<std::string, QString>{R"({"message":""})", "Keep at least one model switched on."}}) {
        // The second model is off at this point and the request to switch it on is refused, so it
        // must still be among the disabled ones afterwards.
        hooks.respondNext("PUT", "/api/user/preferences/models", 409, body);
        models->setModelEnabled(second, true);
        ASSERT_TRUE(waitFor([&] { return !models->savingModelId(); }));
        EXPECT_EQ(models->errorMessage(), shown);
        EXPECT_TRUE(state->models().disabledModelIds().contains(second));
    }
    // An error that is not a refusal by the service gets a general sentence; its own text, here
    // "x", is not shown.
    EXPECT_EQ(ModelTogglesView::errorText(std::runtime_error("x")),
              "Could not change that setting. Please try again.");
}

TEST_F(SettingsTabsTest, DefaultModelTabListsVisibleModelsAndSelects) {
    open("ai-model");
    const std::vector<AIModel> catalog = state->models().modelCatalog();
    ASSERT_GE(catalog.size(), 2u);
    const QString hidden = catalog[1].key();
    // Hides the model while the tab is open, so its row has to leave a list that is already drawn.
    run(state->models().setModelEnabled(catalog[1], false));
    QCoreApplication::processEvents();
    EXPECT_FALSE(find<QAbstractButton>("defaultModel:" + hidden));
    const QString pick = catalog.back().key();
    click("defaultModel:" + pick);
    EXPECT_EQ(state->models().selectedModelId(), pick);
    // The selection itself is set by the click; queued redraws are handled before the rows' marks
    // are compared.
    QCoreApplication::processEvents();
    EXPECT_TRUE(find<QAbstractButton>("defaultModel:" + pick)->isChecked());
    EXPECT_FALSE(find<QAbstractButton>("defaultModel:" + catalog[0].key())->isChecked());
}

TEST_F(SettingsTabsTest, BillingShowsCreditsFromTheStore) {
    signedInState();
    hooks.call("POST", "/__test/account",
               {{"email", kStoreEmail}, {"totalCredits", 20}, {"usedCredits", 7.5}});
    ASSERT_TRUE(run(state->account().refreshAccount(1)));
    open("billing");
    // 20 credits in total less 7.5 used leaves 12.50. The amounts left and used have two decimals,
    // while the whole total reads just 20.
    EXPECT_EQ(find<QLabel>("creditsLeft")->text(), "12.50");
    EXPECT_EQ(find<QLabel>("creditsUsed")->text(), "7.50 used");
    EXPECT_EQ(find<QLabel>("creditsTotal")->text(), "20 total");
    // Clears the user under the open tab, which must fall back to the text for no plan and take
    // the credits card away.
    state->account().setCurrentUser(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(find<QLabel>("billingPlan")->text(), "No Plan");
    EXPECT_FALSE(find<QWidget>("creditsCard"));
}

TEST_F(SettingsTabsTest, DeleteAllChatsEmptiesTheListOnlyAfterTheServiceDeletedThem) {
    signedInState();
    createOnService("one");
    run(state->chats().loadConversations(1));
    ASSERT_FALSE(state->chats().conversations().empty());
    SettingsView& window = open("data-privacy");

    click("deleteAllChatsButton");
    answerAlert("deleteAllChatsAlert", "Cancel");
    EXPECT_FALSE(state->chats().conversations().empty());

    // Scripts one failure only. The third try further down is answered by the service itself and
    // succeeds.
    hooks.respondNext("DELETE", "/api/chat/conversations", 500, R"({"message":"down"})");
    click("deleteAllChatsButton");
    answerAlert("deleteAllChatsAlert", "Delete All");
    ASSERT_TRUE(settled());
    EXPECT_FALSE(state->chats().conversations().empty());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.dataPrivacy().state().deleteChatsErrorMessage,
              "Couldn't delete your chats. Please try again.");

    click("deleteAllChatsButton");
    answerAlert("deleteAllChatsAlert", "Delete All");
    // Success closes the window as accepted and leaves the app at a new chat, with no conversation
    // selected.
    ASSERT_TRUE(waitFor([&] { return !window.isVisible(); }));
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_TRUE(state->chats().conversations().empty());
    EXPECT_FALSE(state->chats().selectedConversationId());
    EXPECT_TRUE(state->chats().isNewChatPending());
    // Loads the list from the service again: an empty result shows that the chats are gone there
    // and not just in the local list.
    run(state->chats().loadConversations(1));
    EXPECT_TRUE(state->chats().conversations().empty());
}

TEST_F(SettingsTabsTest, SignOutAsksOnlyWhileAgentsRun) {
    SettingsView& window = open("data-privacy");
    // Set after the window was opened: the number that counts is the one at the time of the click.
    runningAgents = 1;
    click("signOutButton");
    ASSERT_TRUE(waitFor([&] { return window.openAlert() != nullptr; }));
    EXPECT_TRUE(window.openAlert()->informativeText().contains("removes your local coding sessions"));
    answerAlert("signOutAlert", "Cancel");
    EXPECT_TRUE(state->account().isLoggedIn());
    EXPECT_TRUE(window.isVisible());

    click("signOutButton");
    answerAlert("signOutAlert", "Sign Out");
    ASSERT_TRUE(waitFor([&] { return !state->account().isLoggedIn(); }));
    EXPECT_FALSE(window.isVisible());

    // Nothing running: no question.
    view.reset();
    // The window was built on this state, so it goes first. The sign-out above used the state up,
    // and the second half needs a signed-in one.
    state.reset();
    open("data-privacy");
    runningAgents = 0;
    click("signOutButton");
    EXPECT_FALSE(view->openAlert());
    ASSERT_TRUE(waitFor([&] { return !state->account().isLoggedIn(); }));
}

TEST_F(SettingsTabsTest, AnalyticsSwitchStoresConsent) {
    open("data-privacy");
    auto* analyticsSwitch = find<QAbstractButton>("analyticsSwitch");
    ASSERT_TRUE(analyticsSwitch) << "the Data & Privacy tab shows no analytics switch";
    EXPECT_FALSE(analyticsSwitch->isChecked());
    click("analyticsSwitch");
    EXPECT_TRUE(analytics->isEnabled());
    EXPECT_EQ(UserDefaults::value(AnalyticsService::consentKey).toBool(), true);
    EXPECT_EQ(UserDefaults::value(AnalyticsService::consentVersionKey).toInt(), 1);
    // The pointer from above is not used after the first click; click() looks the switch up by
    // name, so a redraw in between does no harm.
    QCoreApplication::processEvents();
    click("analyticsSwitch");
    EXPECT_FALSE(analytics->isEnabled());
    EXPECT_EQ(UserDefaults::value(AnalyticsService::consentKey).toBool(), false);
}

TEST_F(SettingsTabsTest, ThemePickerSetsTheChosenTheme) {
    open("appearance");
    const auto cards = view->findChildren<QAbstractButton*>(QRegularExpression("^themeCard:"));
    // A fixed number: adding or removing a theme card means changing it here too.
    EXPECT_EQ(cards.size(), 19);
    click("themeCard:dracula");
    EXPECT_EQ(theme.theme(), AppTheme::dracula);
    EXPECT_EQ(UserDefaults::value("appTheme").toString(), "dracula");
    // Cards replaced by the theme change may still be children of the window, waiting for their
    // deferred deletion. Delivering those events now keeps them out of the count below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int selected = 0;
    for (QAbstractButton* card : view->findChildren<QAbstractButton*>(QRegularExpression("^themeCard:"))) {
        // Skips cards that are hidden inside the window, so exactly one visible card may be
        // checked.
        if (card->isVisibleTo(view.get()) && card->isChecked()) {
            ++selected;
            EXPECT_EQ(card->objectName(), "themeCard:dracula");
        }
    }
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(find<QLabel>("themePreviewTitle")->text(), "Dracula");
    EXPECT_EQ(find<QWidget>("themePreview")->accessibleName(), "Preview of the Dracula theme");
    // Puts the system theme back, so that Dracula does not stay chosen after this case.
    theme.setTheme(AppTheme::system);
}

} // namespace
} // namespace quorlai::test
