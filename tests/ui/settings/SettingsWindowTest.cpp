/*
 * Checks the settings window as a whole: how its list is built from page declarations, which tab
 * opens, when data is loaded, which size is kept, and what happens when the user leaves a page
 * with work on it. Cases that need other pages fill the pages member first, because open() builds
 * the window from it. Tabs are reached by clicking rows, by selectTab() or by a request through
 * navigation. The last cases cover the General tab, where a fake authenticator stands for the
 * computer's password check and each round sets it up before the click.
 */
#include "SettingsFixture.h"
#include "app/AccountSession.h"
#include "support/Wait.h"
#include "ui/account/AccessTokensView.h"

#include <QLabel>
#include <functional>

namespace quorlai::test {
namespace {

using SettingsWindowTest = SettingsTest;

// Counts what the service has recorded since the last clearRequests(). The cast to int lets the
// result be compared with plain numbers without mixing signed and unsigned.
int requestCount(ServiceHooks& hooks, const std::string& method, const std::string& path) {
    return int(hooks.requests(method, path).size());
}

// The pages the app's areas declare, the window's own among them, in the list in order and under their
// headings, named by their titles.
TEST_F(SettingsWindowTest, TheAppsPagesAreListedInOrderUnderTheirHeadings) {
    // Has to come before open(), which reads the declarations.
    pages = appPages();
    SettingsView& window = open();
    const QStringList ids{"general",       "personalization", "memory",        "appearance",
                          "notifications", "billing",         "models",        "ai-model",
                          "code",          "data-privacy",    "access-tokens", "approve-device"};
    const QStringList titles{"General",       "Personalization", "Memory",        "Appearance",
                             "Notifications", "Billing",         "Models",        "AI Model",
                             "Code",          "Data & Privacy",  "Access tokens", "Approve a device"};
    EXPECT_EQ(window.tabs(), ids);
    EXPECT_FALSE(window.page("account")) << "a section of a page is no page of the list";
    EXPECT_EQ(window.size(), QSize(800, 600));
    const auto rows = window.findChildren<QAbstractButton*>(QRegularExpression("^settingsTab:"));
    ASSERT_EQ(rows.size(), ids.size());
    int checked = 0;
    for (QAbstractButton* row : rows)
        checked += row->isChecked() ? 1 : 0;
    // One checked row in all, and the next line says which: together they rule out a second
    // highlighted tab.
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(find<QAbstractButton>("settingsTab:general")->isChecked());
    // The rows show the titles and are named by them for assistive technology, in reading order.
    int above = -1;
    // Compares positions as well as names, since ids in the right order would not show that the
    // rows are drawn in that order. Starting at -1 lets a first row at y 0 pass.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i].toStdString());
        auto* row = find<QAbstractButton>("settingsTab:" + ids[i]);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->accessibleName(), titles[i]);
        EXPECT_GT(row->y(), above);
        above = row->y();
    }
    const auto headings = window.findChildren<QLabel*>("settingsGroupHeading");
    // Only the developer pages stand under a heading; the pages before them belong to the first
    // group, which has none.
    ASSERT_EQ(headings.size(), 1);
    EXPECT_EQ(headings.front()->text(), "Developer access");
    // y() is relative to the parent, so this comparison needs the heading and the rows to stay in
    // one container.
    EXPECT_GT(headings.front()->y(), find<QAbstractButton>("settingsTab:data-privacy")->y());
    EXPECT_LT(headings.front()->y(), find<QAbstractButton>("settingsTab:access-tokens")->y());
}

// The window can be made larger or smaller, down to a size where every tab still fits, and the next
// opening comes back at the size it was closed at.
TEST_F(SettingsWindowTest, CanBeResizedAndKeepsItsSizeForTheNextOpening) {
    SettingsView& window = open();
    // 300 by 200 is below the minimum in both directions, so the window stops at its smallest
    // size.
    window.resize(300, 200);
    EXPECT_EQ(window.size(), SettingsView::smallestSize);
    window.resize(1000, 700);
    EXPECT_EQ(window.size(), QSize(1000, 700));
    // Closes as a dialog does on cancel. From here on the code goes through view, since the next
    // open() puts another window there.
    window.reject();
    EXPECT_EQ(open().size(), QSize(1000, 700));
    view->close();
    EXPECT_EQ(open().size(), QSize(1000, 700)) << "closing by the window's close button keeps it too";
}

TEST_F(SettingsWindowTest, OpeningLoadsTheEmailPreferenceOnceAndTabDataOnEachVisit) {
    signedInState();
    // Drops the requests made by signing in, so the counts below start with the opening.
    hooks.clearRequests();
    SettingsView& window = open();
    EXPECT_EQ(window.selectedTab(), "general");
    // The email preference is fetched on opening although its tab is not shown; chat preferences
    // and memories wait until their tabs are visited.
    EXPECT_EQ(requestCount(hooks, "GET", "/api/user/preferences/marketing"), 1);
    EXPECT_EQ(requestCount(hooks, "GET", "/api/user/preferences/chat"), 0);
    EXPECT_EQ(requestCount(hooks, "GET", "/api/user/memory"), 0);

    click("settingsTab:memory");
    ASSERT_TRUE(settled());
    // Leaves the memory tab and returns to it. The second visit loads again, which makes the two
    // memory requests counted below, while the email preference stays at one.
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
    pages = appPages();
    SettingsView& window = open(SettingsPageId::approveDevice);
    EXPECT_EQ(window.selectedTab(), SettingsPageId::approveDevice);
    // A request is used up once it has been followed. Left in place, it could steer a later
    // opening to the same tab.
    EXPECT_FALSE(navigation.requestedTab());

    navigation.setRequestedTab(QStringLiteral("memory"));
    EXPECT_EQ(window.selectedTab(), "memory");
    EXPECT_FALSE(navigation.requestedTab());

    // Titles name no tab, nor do near misses of an id.
    for (const QString& wrong : {QStringLiteral("General"), QStringLiteral("Data & Privacy"),
                                 QStringLiteral("general "), QStringLiteral("Nope")}) {
        SCOPED_TRACE(wrong.toStdString());
        navigation.setRequestedTab(wrong);
        // A wrong id keeps the current tab but is cleared all the same, so it does not linger for
        // the next window.
        EXPECT_EQ(window.selectedTab(), "memory");
        EXPECT_FALSE(navigation.requestedTab());
    }
}

// Uses one string as text and object name, so a test can find the label by what it declared. The
// label has no parent; the page that shows it takes it in.
QWidget* namedLabel(const char* name) {
    auto* label = new QLabel(QString::fromLatin1(name));
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A page is built from its declaration when it opens: a group of its own follows the first group
// whatever its place, a section joins the end of its page, and a page without content shows empty.
TEST_F(SettingsWindowTest, PagesAreBuiltFromTheirDeclarations) {
    // The order sorts pages inside their group: 5 puts this one before "empty" with 6, yet both
    // come after data-privacy, as their group follows the first one.
    pages.push_back({.id = "extra",
                     .title = "Extra",
                     .icon = "key",
                     .group = "More",
                     .order = 5,
                     .create = [](SettingsView&) { return namedLabel("extraPage"); }});
    // Has no create function, so selecting it must still give a content widget, only one without
    // children.
    pages.push_back({.id = "empty", .title = "Empty", .icon = "key", .group = "More", .order = 6});
    // Names a page in sectionOf and therefore gets no row of its own: the last three tabs checked
    // below do not include it.
    pages.push_back({.id = "generalEnd",
                     .title = "General end",
                     .create = [](SettingsView&) { return namedLabel("generalEnd"); },
                     .sectionOf = "general"});
    SettingsView& window = open();
    EXPECT_EQ(window.tabs().mid(window.tabs().size() - 3), (QStringList{"data-privacy", "extra", "empty"}));
    auto* end = find<QLabel>("generalEnd");
    ASSERT_TRUE(end) << "the section shows on its page";
    EXPECT_TRUE(window.tabContent()->isAncestorOf(end));
    // The two widgets may have different parents, so both positions are mapped to the tab's
    // content before they are compared.
    EXPECT_GT(end->mapTo(window.tabContent(), QPoint()).y(),
              find<QWidget>("appLockSwitch")->mapTo(window.tabContent(), QPoint()).y());

    click("settingsTab:extra");
    EXPECT_TRUE(find<QLabel>("extraPage"));
    // Another tab replaces the content, and the section goes with the page it belongs to.
    EXPECT_FALSE(find<QLabel>("generalEnd"));
    click("settingsTab:empty");
    ASSERT_TRUE(window.tabContent());
    EXPECT_TRUE(window.tabContent()->findChildren<QWidget*>().isEmpty());
}

// A page that holds what leaving would lose asks first, as the user leaves it by another tab, a link's
// tab, the close button, Escape or the window's close: keeping it keeps the window as it is; giving it
// up closes the window as asked, or leaves the user on the page to pick the next one again. Edits of the
// personalization form stay with the window, so another tab keeps them without asking.
TEST_F(SettingsWindowTest, LeavingAPageThatHoldsWorkAsksFirst) {
    struct Page {
        const char* id;
        // makeWork brings the page into the state that leaving would lose, and holdsWork tells
        // from outside whether that state is still there.
        std::function<void(SettingsView&)> makeWork;
        std::function<bool(SettingsView&)> holdsWork;
        const char* question;
        const char* keep;
        const char* giveUp;
        bool asksForAnotherTab;
    };
    const Page held[] = {
        {"personalization", [&](SettingsView&) { type("displayNameField", "Grace"); },
         [](SettingsView& window) { return window.personalization().preferencesChanged(); },
         "discardEditsAlert", "keepEditingButton", "discardChangesButton", false},
        {"access-tokens",
         [&](SettingsView& window) {
             // The view loads its tokens first, so the form is filled in only after that. The page
             // counts as holding work once created() has a token.
             auto* tokens = window.findChild<AccessTokensView*>();
             ASSERT_TRUE(tokens && waitUntil([&] { return !tokens->isLoading(); }));
             tokens->nameField()->setText("laptop");
             click("createTokenButton");
             ASSERT_TRUE(waitUntil([&] { return tokens->created().has_value(); }));
         },
         [](SettingsView& window) {
             // The view may be gone when this is asked; then there is no work left to hold.
             auto* tokens = window.findChild<AccessTokensView*>();
             return tokens && tokens->created().has_value();
         },
         "discardConfirmation", "cancelButton", "confirmButton", true},
    };
    struct Way {
        const char* name;
        std::function<void(SettingsView&)> leave;
        // True where the way out ends the window and false where it leads to another tab. It
        // decides what giving up the work must lead to.
        bool closes;
    };
    // close() returns false here because the window refuses the close event while its question is
    // open. The refusal is expected on the first try and again on the second.
    const Way ways[] = {
        {"another tab", [&](SettingsView&) { click("settingsTab:memory"); }, false},
        {"a link's tab", [&](SettingsView&) { navigation.setRequestedTab(QStringLiteral("memory")); }, false},
        {"the close button", [&](SettingsView&) { click("settingsClose"); }, true},
        {"Escape", [](SettingsView& window) { QTest::keyClick(&window, Qt::Key_Escape); }, true},
        {"the window's close", [](SettingsView& window) { EXPECT_FALSE(window.close()); }, true},
    };
    pages = appPages();
    // Takes only a visible box: one answered earlier may still be a child of the window under the
    // same name. Gives null when none appears in time.
    const auto question = [&](const char* name) -> QMessageBox* {
        QMessageBox* found = nullptr;
        const bool asked = waitUntil([&] {
            for (auto* box : view->findChildren<QMessageBox*>(QString::fromLatin1(name)))
                if (box->isVisible())
                    found = box;
            return found != nullptr;
        });
        return asked ? found : nullptr;
    };
    const auto press = [](QMessageBox* box, const char* button) {
        auto* pressed = box->findChild<QAbstractButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(pressed) << button;
        pressed->click();
        QCoreApplication::processEvents();
    };
    // Two pages by five ways make ten runs, each with a window opened anew. Two of them, the form
    // left for another tab by click or by link, go on without a question; the other eight answer
    // it twice.
    for (const Page& page : held) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(page.id) + " by " + way.name);
            SettingsView& window = open(QString::fromLatin1(page.id));
            ASSERT_TRUE(settled());
            // An ASSERT inside makeWork ends only that function. This wrapper ends the test as
            // well, so no later step runs on a page without work.
            ASSERT_NO_FATAL_FAILURE(page.makeWork(window));
            ASSERT_TRUE(page.holdsWork(window));
            way.leave(window);
            if (!way.closes && !page.asksForAnotherTab) {
                EXPECT_EQ(window.selectedTab(), "memory");
                EXPECT_TRUE(page.holdsWork(window)) << "the edits stay with the window";
                continue;
            }
            QMessageBox* box = question(page.question);
            ASSERT_TRUE(box) << "leaving asks";
            // The page must not change before the answer, or keeping the work would come too late.
            EXPECT_EQ(window.selectedTab(), page.id);
            press(box, page.keep);
            EXPECT_TRUE(window.isVisible());
            EXPECT_EQ(window.selectedTab(), page.id);
            EXPECT_TRUE(page.holdsWork(window));

            // Leaves the same way again, which shows that keeping the work did not use up the
            // question.
            way.leave(window);
            box = question(page.question);
            ASSERT_TRUE(box) << "leaving asks again";
            press(box, page.giveUp);
            if (way.closes) {
                ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); })) << "the window closes as asked";
            } else {
                // Giving up clears the work but does not carry out the tab change that raised the
                // question.
                EXPECT_EQ(window.selectedTab(), page.id) << "the user picks the next tab again";
                EXPECT_FALSE(page.holdsWork(window));
            }
        }
    }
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
        // The first case leaves the lock on. Starting each round from off means that the click
        // asks for on.
        window.general().setAppLockEnabled(false);
        authenticator->method.kind = c.kind;
        click("appLockSwitch");
        EXPECT_EQ(AppLock::isEnabled(), c.stored);
        EXPECT_EQ(window.general().state().appLockError, c.error);
        QCoreApplication::processEvents();
        EXPECT_EQ(find<QAbstractButton>("appLockSwitch")->isChecked(), c.stored);
        // Switching the lock on is only a setting; it must not lock the app under the user's
        // hands.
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
    // A cancel keeps the lock and says nothing, a wrong password keeps it and shows the sentence
    // from the answer, and only success switches it off.
    const Case cases[] = {
        {{Status::cancelled, std::nullopt}, true, std::nullopt},
        {{Status::failed, QStringLiteral("That password is not correct. Try again.")},
         true,
         QStringLiteral("That password is not correct. Try again.")},
        {{Status::success, std::nullopt}, false, std::nullopt},
    };
    SettingsView& window = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer.status));
        // Written straight to the stored settings, past the window, which is why the tab has to be
        // left and opened again before its switch shows the value.
        UserDefaults::setValue(AppLock::enabledKey, true);
        authenticator->answer = c.answer;
        // Starts the list of reasons afresh, so that each round can expect exactly one question.
        authenticator->asked.clear();
        window.selectTab("appearance"); // the General tab is drawn again with the stored setting
        window.selectTab("general");
        ASSERT_TRUE(find<QAbstractButton>("appLockSwitch")->isChecked());
        click("appLockSwitch");
        // The answer comes after the click; until it does, neither the stored setting nor the
        // error is final.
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
    // Works on a copy and hands it back through setCurrentUser(), so the open tab learns of the
    // change. The same tab showed no notice before, which ties the notice to this flag.
    AppUser user = *state->account().currentUser();
    user.isEmailVerified = false;
    state->account().setCurrentUser(user);
    QCoreApplication::processEvents();
    EXPECT_TRUE(find<QWidget>("unverifiedNotice"));
}

} // namespace
} // namespace quorlai::test
