#include "SettingsFixture.h"

#include <QLabel>

namespace quorlai::test {
namespace {

using SettingsWindowTest = SettingsTest;

int requestCount(ServiceHooks& hooks, const std::string& method, const std::string& path) {
    return int(hooks.requests(method, path).size());
}

TEST_F(SettingsWindowTest, CatalogueListsTwelveTabsInTwoGroups) {
    EXPECT_EQ(SettingsView::allTabs(),
              (QStringList{"general", "personalization", "memory", "appearance", "notifications", "billing",
                           "models", "ai-model", "code", "data-privacy", "access-tokens", "approve-device"}));
    ASSERT_EQ(SettingsView::tabGroups().size(), 2u);
    EXPECT_FALSE(SettingsView::tabGroups()[0].heading);
    EXPECT_EQ(SettingsView::tabGroups()[1].heading, "Developer access");
    EXPECT_EQ(SettingsView::tabIcon("access-tokens"), "key");
    EXPECT_EQ(SettingsView::tabIcon("Access tokens"), "gearshape") << "a title is no id";

    SettingsView& window = open();
    EXPECT_EQ(window.size(), QSize(800, 600));
    const auto rows = window.findChildren<QAbstractButton*>(QRegularExpression("^settingsTab:"));
    ASSERT_EQ(rows.size(), 12);
    int checked = 0;
    for (QAbstractButton* row : rows)
        checked += row->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(find<QAbstractButton>("settingsTab:general")->isChecked());
    // The rows show the titles and are named by them for assistive technology.
    EXPECT_EQ(find<QAbstractButton>("settingsTab:data-privacy")->accessibleName(), "Data & Privacy");
}

// The window can be made larger or smaller, down to a size where every tab still fits, and the next
// opening comes back at the size it was closed at.
TEST_F(SettingsWindowTest, CanBeResizedAndKeepsItsSizeForTheNextOpening) {
    SettingsView& window = open();
    window.resize(300, 200);
    EXPECT_EQ(window.size(), SettingsView::smallestSize);
    window.resize(1000, 700);
    EXPECT_EQ(window.size(), QSize(1000, 700));
    window.reject();
    EXPECT_EQ(open().size(), QSize(1000, 700));
    view->close();
    EXPECT_EQ(open().size(), QSize(1000, 700)) << "closing by the window's close button keeps it too";
}

TEST_F(SettingsWindowTest, OpeningLoadsTheEmailPreferenceOnceAndTabDataOnEachVisit) {
    signedInState();
    hooks.clearRequests();
    SettingsView& window = open();
    EXPECT_EQ(window.selectedTab(), "general");
    EXPECT_EQ(requestCount(hooks, "GET", "/api/user/preferences/marketing"), 1);
    EXPECT_EQ(requestCount(hooks, "GET", "/api/user/preferences/chat"), 0);
    EXPECT_EQ(requestCount(hooks, "GET", "/api/user/memory"), 0);

    click("settingsTab:memory");
    ASSERT_TRUE(settled());
    click("settingsTab:general");
    click("settingsTab:memory");
    ASSERT_TRUE(settled());
    click("settingsTab:personalization");
    ASSERT_TRUE(settled());
    EXPECT_EQ(requestCount(hooks, "GET", "/api/user/memory"), 2);
    EXPECT_EQ(requestCount(hooks, "GET", "/api/user/preferences/chat"), 1);
    EXPECT_EQ(requestCount(hooks, "GET", "/api/user/preferences/marketing"), 1);
}

TEST_F(SettingsWindowTest, RequestedTabsAreSelectedAndCleared) {
    SettingsView& window = open(SettingsPageId::approveDevice);
    EXPECT_EQ(window.selectedTab(), SettingsPageId::approveDevice);
    EXPECT_FALSE(navigation.requestedTab());

    navigation.setRequestedTab(QStringLiteral("memory"));
    EXPECT_EQ(window.selectedTab(), "memory");
    EXPECT_FALSE(navigation.requestedTab());

    // Titles name no tab, nor do near misses of an id.
    for (const QString& wrong : {QStringLiteral("General"), QStringLiteral("Data & Privacy"),
                                 QStringLiteral("general "), QStringLiteral("Nope")}) {
        SCOPED_TRACE(wrong.toStdString());
        navigation.setRequestedTab(wrong);
        EXPECT_EQ(window.selectedTab(), "memory");
        EXPECT_FALSE(navigation.requestedTab());
    }
}

TEST_F(SettingsWindowTest, TabsOfOtherAreasComeFromTheirPages) {
    pages.push_back(
        {SettingsPageId::accessTokens, "Access tokens", "key", "Developer access", [](QWidget* parent) {
             auto* label = new QLabel("tokens here", parent);
             label->setObjectName("providedTokens");
             return label;
         }});
    SettingsView& window = open(SettingsPageId::accessTokens);
    EXPECT_TRUE(find<QLabel>("providedTokens"));
    click("settingsTab:approve-device");
    ASSERT_TRUE(window.tabContent());
    EXPECT_TRUE(window.tabContent()->findChildren<QWidget*>().isEmpty()); // nobody provides it: empty
}

TEST_F(SettingsWindowTest, AppLockSwitchFollowsWhatThisComputerOffers) {
    struct Case {
        DeviceOwnerMethod::Kind kind;
        bool stored;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {DeviceOwnerMethod::Kind::label, true, std::nullopt},
        {DeviceOwnerMethod::Kind::needsSetup, false, "Set up a login password for your computer first."},
        {DeviceOwnerMethod::Kind::unavailable, false, "This computer cannot use a password lock."},
    };
    SettingsView& window = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        window.general().setAppLockEnabled(false);
        authenticator->method.kind = c.kind;
        click("appLockSwitch");
        EXPECT_EQ(AppLock::isEnabled(), c.stored);
        EXPECT_EQ(window.general().state().appLockError, c.error);
        QCoreApplication::processEvents();
        EXPECT_EQ(find<QAbstractButton>("appLockSwitch")->isChecked(), c.stored);
        EXPECT_FALSE(lock->isLocked());
    }
}

// Switching the lock off asks the owner for their password first: a cancel or a wrong password keeps it.
TEST_F(SettingsWindowTest, SwitchingTheLockOffAsksForThePassword) {
    using Status = DeviceOwnerAuthResult::Status;
    struct Case {
        DeviceOwnerAuthResult answer;
        bool stillOn;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {{Status::cancelled, std::nullopt}, true, std::nullopt},
        {{Status::failed, QStringLiteral("That password is not correct. Try again.")}, true,
         QStringLiteral("That password is not correct. Try again.")},
        {{Status::success, std::nullopt}, false, std::nullopt},
    };
    SettingsView& window = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer.status));
        UserDefaults::setValue(AppLock::enabledKey, true);
        authenticator->answer = c.answer;
        authenticator->asked.clear();
        window.selectTab("appearance"); // the General tab is drawn again with the stored setting
        window.selectTab("general");
        ASSERT_TRUE(find<QAbstractButton>("appLockSwitch")->isChecked());
        click("appLockSwitch");
        ASSERT_TRUE(waitFor([&] { return !window.general().state().isConfirmingAppLockOff; }))
            << "the question ends";
        EXPECT_EQ(authenticator->asked, QStringList{AppLock::disableReason});
        EXPECT_EQ(AppLock::isEnabled(), c.stillOn);
        EXPECT_EQ(window.general().state().appLockError, c.error);
        QCoreApplication::processEvents();
        EXPECT_EQ(find<QAbstractButton>("appLockSwitch")->isChecked(), c.stillOn);
    }
}

TEST_F(SettingsWindowTest, GeneralTabShowsPlanAndUnverifiedNotice) {
    open();
    auto* plan = find<QLabel>("planText");
    ASSERT_TRUE(plan) << "the General tab shows no plan";
    EXPECT_EQ(plan->text(), "No Plan");
    EXPECT_FALSE(find<QWidget>("unverifiedNotice"));
    AppUser user = *state->currentUser();
    user.isEmailVerified = false;
    state->setCurrentUser(user);
    QCoreApplication::processEvents();
    EXPECT_TRUE(find<QWidget>("unverifiedNotice"));
}

} // namespace
} // namespace quorlai::test
