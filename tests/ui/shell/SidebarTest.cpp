/*
 * GoogleTest cases that drive the dashboard's sidebar with synthesized mouse, key, context-menu
 * and accessibility events, then compare the widgets with the AppState behind them. A test first
 * prepares the account and conversations on the service, then takes the signed-in state and shows
 * a dashboard over it, so the data is there when the sidebar first reads it. Widgets are found by
 * object name, which makes those names part of what the tests rely on. Requests recorded by the
 * fixture's hooks show what reached the service, and waits stand before checks whose result
 * arrives through the event loop.
 */
#include "app/AccountSession.h"
#include "app/ChatList.h"
#include "cloud/CloudAvailability.h"
#include "platform/UrlOpener.h"
#include "support/Wait.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/shell/CreditsCardView.h"
#include "ui/shell/DashboardFixture.h"
#include "ui/shell/ProfilePopoverView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace quorlai::test {
namespace {

// Reads through the model rather than the painted list, so rows scrolled out of view count too.
// The order is the model's, and a list without rows gives an empty result.
QStringList rowTitles(QListView* list) {
    QStringList titles;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        titles << list->model()->index(row, 0).data().toString();
    return titles;
}

// Right-clicks a row and chooses Delete in its menu.
void openRowMenu(QListView* list, int row) {
    // visualRect answers in viewport coordinates. The event needs the same point twice, local and
    // global, and goes to the viewport, not to the list itself.
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(),
                            list->viewport()->mapToGlobal(rect.center()));
    // sendEvent returns only after the handler has run, so the menu can be looked up on the next
    // line. A menu that ran its own event loop would hold the test here.
    QApplication::sendEvent(list->viewport(), &event);
    QMenu* menu = list->window()->findChild<QMenu*>("conversationMenu");
    // A failed assertion leaves only this helper. The calling test carries on and then fails at
    // its own wait for what the menu should have brought.
    ASSERT_TRUE(menu && waitUntil([&] { return menu->isVisible(); })) << "the row's menu shows";
    QAction* remove = menu->findChild<QAction*>("deleteConversationAction");
    ASSERT_TRUE(remove);
    // actionGeometry is in the menu's own coordinates, which is why the click goes to the menu and
    // only once it is visible.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
}

// Clicks 4 pixels above the centre of a row. For a row 40 pixels high starting at y = 0 the centre
// is 19 and the click lands at 15. The row has to be in view and at least 9 pixels high, or the
// point falls outside it.
void clickRow(QListView* list, int row) {
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center() - QPoint(0, 4));
}

TEST_F(DashboardTest, ChoosingRowsAndStartingANewChatMoveTheSelection) {
    // The lambda lets the sign-in run before the first conversation is created while the result
    // stays const. Creation order matters: the list shows the newest first, so this one ends up in
    // row 1.
    const Conversation older = [&] {
        signIn();
        return createOnService("Older notes");
    }();
    const Conversation newer = createOnService("<b>Newer</b> & co");
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    auto* list = d.findChild<QListView*>("historyList");
    auto* current = d.findChild<QAbstractButton*>("currentChatRow");
    auto* count = d.findChild<QLabel*>("historyCount");
    ASSERT_TRUE(list && current && count);
    // Titles come from the service and are shown as typed, never as markup.
    EXPECT_EQ(rowTitles(list), (QStringList{"<b>Newer</b> & co", "Older notes"}));
    EXPECT_EQ(count->text(), "2");
    EXPECT_EQ(count->accessibleName(), "2 conversations");
    // The spoken text carries the title unescaped behind its prefix, just as the visible row does.
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
              "Conversation: <b>Newer</b> & co");
    // Nothing has been clicked yet: the newest conversation is selected as the dashboard shows, so
    // the current-chat row starts unchecked.
    EXPECT_EQ(s.chats().selectedConversationId(), newer.id);
    EXPECT_FALSE(current->isChecked());

    clickRow(list, 1);
    EXPECT_EQ(s.chats().selectedConversationId(), older.id);
    EXPECT_FALSE(s.chats().isNewChatPending());

    QTest::mouseClick(d.findChild<QAbstractButton*>("newChatButton"), Qt::LeftButton);
    EXPECT_TRUE(s.chats().isNewChatPending());
    // A pending new chat and a selected conversation exclude each other: when one is set, the
    // other is empty. The current-chat row is checked exactly in the pending case.
    EXPECT_FALSE(s.chats().selectedConversationId());
    EXPECT_TRUE(current->isChecked());

    clickRow(list, 0);
    EXPECT_EQ(s.chats().selectedConversationId(), newer.id);
    EXPECT_FALSE(current->isChecked());
    // The current-chat row starts a new chat as well.
    QTest::mouseClick(current, Qt::LeftButton);
    EXPECT_TRUE(s.chats().isNewChatPending());
    EXPECT_FALSE(s.chats().selectedConversationId());
}

TEST_F(DashboardTest, AScreenReaderSwitchesTheTabsAndReturnOpensAChat) {
    const Conversation older = [&] {
        signIn();
        return createOnService("Older notes");
    }();
    const Conversation newer = createOnService("Newer notes");
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    auto* list = d.findChild<QListView*>("historyList");
    auto* chat = d.findChild<QAbstractButton*>("chatTab");
    auto* code = d.findChild<QAbstractButton*>("codeTab");
    ASSERT_TRUE(list && chat && code);

    // The toggle action is what a screen reader offers on a tab; it must switch like a click.
    for (QAbstractButton* tab : {code, chat}) {
        // Code comes first and Chat last, so that the list is visible again for the key presses
        // further down.
        SCOPED_TRACE(tab->objectName().toStdString());
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(tab);
        ASSERT_TRUE(access && access->actionInterface());
        access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(tab->isChecked());
        EXPECT_TRUE(access->state().checked);
        // The history list belongs to the Chat tab: this expects false in the Code pass and true
        // in the Chat pass.
        EXPECT_EQ(list->isVisible(), tab == chat);
    }
    // Toggling the selected tab leaves it selected.
    QAccessible::queryAccessibleInterface(chat)->actionInterface()->doAction(
        QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(chat->isChecked());
    EXPECT_FALSE(code->isChecked());

    // The keys act on the list's current row, so each press is preceded by setting it: row 1 is
    // the older chat, row 0 the newer. Return and the keypad's Enter are separate key codes, and
    // both have to open a chat.
    list->setFocus();
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(s.chats().selectedConversationId(), older.id);
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Enter);
    EXPECT_EQ(s.chats().selectedConversationId(), newer.id);
}

TEST_F(DashboardTest, TheCodingHistoryIsMadeWhenTheCodeTabFirstShows) {
    signIn();
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    // The coding sidebar is added to the dashboard's parts before assemble runs. The second window
    // below keeps the same order.
    addCodingSidebar(d.parts());
    d.assemble();
    auto* chat = d.findChild<QAbstractButton*>("chatTab");
    auto* code = d.findChild<QAbstractButton*>("codeTab");
    ASSERT_TRUE(chat && code);
    EXPECT_EQ(d.findChild<QWidget*>("codingHistory"), nullptr) << "the Chat tab shows: no history laid out";

    QTest::mouseClick(code, Qt::LeftButton);
    // The pointers are kept, not just their number, so the comparison after switching away and
    // back notices a rebuilt widget as well as a second one.
    const QList<QWidget*> made = d.findChildren<QWidget*>("codingHistory");
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made.front()->isVisible());
    QTest::mouseClick(chat, Qt::LeftButton);
    QTest::mouseClick(code, Qt::LeftButton);
    EXPECT_EQ(d.findChildren<QWidget*>("codingHistory"), made) << "made once, then kept";
    // The history's first showing asked whether the cloud is available: the answer comes before the end.
    ASSERT_TRUE(settled(d));
    const CloudAvailability& cloud = appServices(kWebBase).cloudAvailability;
    // Any state other than unknown will do here; the test does not depend on whether the cloud
    // turns out to be available.
    ASSERT_TRUE(waitFor([&] { return cloud.state() != CloudAvailability::State::unknown; }));

    // A window that opens on the Code tab, as the last one was left, makes it as it is put together.
    DashboardView& again = showDashboard(s);
    addCodingSidebar(again.parts());
    // The last click above chose Code, and this window opens on that tab. The history is therefore
    // expected right after assemble, with no click.
    again.assemble();
    EXPECT_EQ(again.findChildren<QWidget*>("codingHistory").size(), 1);
}

TEST_F(DashboardTest, DeletingAChatAsksFirstAndOnlyDeleteDeletes) {
    const Conversation keep = [&] {
        signIn();
        return createOnService("Keep");
    }();
    const Conversation doomed = createOnService("Doomed");
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    auto* list = d.findChild<QListView*>("historyList");
    // Being the latest one created, this chat is selected from the start. The end of the test
    // needs that, since it checks what happens when the selected chat is deleted.
    ASSERT_EQ(s.chats().selectedConversationId(), doomed.id);

    // Looks the alert up anew on each call. The box is deleted some time after it closes, so a
    // stored pointer would dangle, and the second request brings a box of its own.
    const auto alert = [&] { return d.findChild<QMessageBox*>("deleteChatAlert"); };
    // The row's context menu opens without a loop of its own and its Delete asks.
    openRowMenu(list, rowTitles(list).indexOf("Doomed"));
    ASSERT_TRUE(waitFor([&] { return alert() && alert()->isVisible(); })) << "Delete asks first";
    EXPECT_EQ(alert()->text(), "Delete chat?");
    EXPECT_EQ(alert()->informativeText(), "This conversation will be permanently deleted.");
    EXPECT_EQ(alert()->windowTitle(), "Delete chat?");
    // Return answers Cancel, never Delete.
    EXPECT_EQ(alert()->defaultButton()->objectName(), "cancelDeleteButton");
    QTest::mouseClick(alert()->findChild<QAbstractButton*>("cancelDeleteButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !d.sidebar().conversationPendingDelete(); }));
    // The closed alert is deleted later; the next one must not be confused with it.
    ASSERT_TRUE(waitFor([&] { return !alert(); }));
    // After Cancel no DELETE of any path may have been sent, and both rows are still listed.
    EXPECT_TRUE(hooks.requests("DELETE").empty());
    EXPECT_EQ(rowTitles(list).size(), 2);

    // Asks through the sidebar directly instead of the row's menu; the same alert has to come up
    // before anything is deleted.
    d.sidebar().requestDelete(doomed);
    ASSERT_TRUE(waitFor([&] { return alert() && alert()->isVisible(); }));
    QTest::mouseClick(alert()->findChild<QAbstractButton*>("confirmDeleteButton"), Qt::LeftButton);
    // Waits for the row to go before counting requests, so the count covers the finished delete.
    // Exactly one request may carry this conversation's id.
    ASSERT_TRUE(waitFor([&] { return rowTitles(list) == QStringList{"Keep"}; }));
    EXPECT_EQ(hooks.requests("DELETE", "/api/chat/conversations/" + doomed.id.toStdString()).size(), 1u);
    // The deleted chat was selected: the current-chat row takes over.
    EXPECT_TRUE(s.chats().isNewChatPending());
    EXPECT_TRUE(d.findChild<QAbstractButton*>("currentChatRow")->isChecked());
}

// A delete the service refuses is told next to the list, where it was asked for.
TEST_F(DashboardTest, ARefusedDeleteFromTheListIsShownThere) {
    const Conversation kept = [&] {
        signIn();
        return createOnService("Kept");
    }();
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    auto* list = d.findChild<QListView*>("historyList");
    ASSERT_TRUE(waitFor([&] { return rowTitles(list).contains("Kept"); }));
    // The refusal has to be in place before the delete is confirmed, because it answers the next
    // matching request. Its text contains markup to show that the message reaches the user
    // unchanged.
    hooks.respondNext("DELETE", "/api/chat/conversations/" + kept.id.toStdString(), 403,
                      R"({"error":"You cannot delete <b>this</b> chat."})");
    d.sidebar().requestDelete(kept);
    auto* alert = d.findChild<QMessageBox*>("deleteChatAlert");
    ASSERT_TRUE(alert);
    QTest::mouseClick(alert->findChild<QAbstractButton*>("confirmDeleteButton"), Qt::LeftButton);
    QMessageBox* failed = nullptr;
    // The assignment inside the condition is intended: it is repeated on each poll and leaves the
    // pointer set for the checks below once the box exists.
    ASSERT_TRUE(waitFor([&] { return (failed = d.findChild<QMessageBox*>("deleteChatFailedAlert")); }))
        << "the refusal shows";
    EXPECT_EQ(failed->text(), "Could not delete chat");
    EXPECT_TRUE(failed->informativeText().contains("You cannot delete <b>this</b> chat."))
        << failed->informativeText().toStdString();
    // This is the object name Qt itself gives the informative label inside QMessageBox. The format
    // is checked apart from the text, since text() returns the same string whether or not the tags
    // are rendered.
    EXPECT_EQ(failed->findChild<QLabel*>("qt_msgbox_informativelabel")->textFormat(), Qt::PlainText);
    EXPECT_EQ(rowTitles(list), QStringList{"Kept"});
}

TEST_F(DashboardTest, SearchWaitsForTypingToPauseAndClearsAtOnce) {
    signIn();
    createOnService("alpha notes");
    createOnService("beta notes");
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    auto* field = d.findChild<QLineEdit*>("historySearch");
    auto* header = d.findChild<QWidget*>("historyHeader");
    auto* noMatch = d.findChild<QLabel*>("historyNoMatch");
    auto* list = d.findChild<QListView*>("historyList");
    ASSERT_TRUE(field && header && noMatch && list);
    EXPECT_TRUE(header->isVisible());
    // Counts only history requests that carry a query. A plain reload of the list has no "q=" and
    // adds 0, while a search adds 1.
    const auto searches = [&] {
        size_t n = 0;
        for (const auto& r : hooks.requests("GET", "/api/chat/conversations"))
            n += r.dump().find("q=") != std::string::npos;
        return n;
    };

    hooks.clearRequests();
    QTest::keyClicks(field, "zzz");
    EXPECT_EQ(searches(), 0u); // nothing before the pause
    // An empty optional means that no search is in effect, while a present but empty result means
    // that nothing matched, which is the case for "zzz". The flag has to drop too, so that the
    // search is finished.
    ASSERT_TRUE(waitFor(
        [&] { return s.chats().historySearchResults().has_value() && !s.chats().isSearchingHistory(); }));
    // Three keystrokes, one request: typing without a pause is gathered into a single search.
    EXPECT_EQ(searches(), 1u);
    EXPECT_TRUE(noMatch->isVisible());
    EXPECT_EQ(noMatch->text(), QString::fromUtf8("No chats match \u201Czzz\u201D"));
    EXPECT_FALSE(header->isVisible());
    EXPECT_EQ(list->model()->rowCount(), 0);

    // The clear button ends the search at once, without a request. Its symbol is drawn as it shows.
    auto* clear = d.findChild<QAbstractButton*>("clearSearchButton");
    ASSERT_TRUE(clear->isVisible());
    EXPECT_FALSE(clear->icon().isNull());
    hooks.clearRequests();
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_FALSE(s.chats().historySearchResults());
    EXPECT_TRUE(header->isVisible());
    EXPECT_FALSE(noMatch->isVisible());
    EXPECT_EQ(list->model()->rowCount(), 2);

    // Spaces only: the field stays, nothing is searched.
    QTest::keyClicks(field, "   ");
    EXPECT_TRUE(field->isVisible());
    EXPECT_FALSE(s.chats().historySearchResults());
    // Removes the three spaces, so that the next keystrokes make up the whole query "alpha".
    field->clear();

    QTest::keyClicks(field, "alpha");
    ASSERT_TRUE(waitFor(
        [&] { return s.chats().historySearchResults().has_value() && !s.chats().isSearchingHistory(); }));
    EXPECT_EQ(rowTitles(list), QStringList{"alpha notes"});
    // The record was last emptied just before the clear button was pressed. A count of 1 therefore
    // belongs to "alpha" alone and shows that neither clearing nor the spaces sent a search.
    EXPECT_EQ(searches(), 1u);

    // Escape in the field ends the search too.
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); })) << "the field takes the focus";
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(s.chats().historySearchResults());
    EXPECT_EQ(list->model()->rowCount(), 2);
}

// The account menu shows who is signed in, as plain text, and offers Manage Team to team members.
// The credits card shows only while three rows of history still fit under it, also when the account changes
// while the window is short.
TEST_F(DashboardTest, TheCreditsCardShowsOnlyWhereThreeRowsOfHistoryStillFit) {
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s, {1200, 760});
    ASSERT_TRUE(settled(d));
    CreditsCardView* card = d.sidebar().creditsCard();
    ASSERT_TRUE(card);
    ASSERT_TRUE(waitFor([&] { return card->isVisible(); })) << "a tall window shows the card";

    d.resize(1200, 320);
    ASSERT_TRUE(waitFor([&] { return !card->isVisible(); })) << "a short one leaves its room to the history";
    // Works on a copy of the user and hands it back whole. Adding 1, or starting from 0 when no
    // usage is known, makes sure that the figures really differ from the ones on show.
    AppUser user = *s.account().currentUser();
    ASSERT_TRUE(user.credits);
    user.credits->usedCredits = user.credits->usedCredits.value_or(0) + 1;
    s.account().setCurrentUser(user);
    // Delivers layout and other posted events now, so that a card wrongly shown by the update
    // would already be visible at the check.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(card->isVisible()) << "new figures do not bring it back into a short window";

    d.resize(1200, 760);
    ASSERT_TRUE(waitFor([&] { return card->isVisible(); }));
}

// In a window too narrow for the sidebar, neither it nor its credits card comes on screen, not even as the
// dashboard first shows (coming on screen, the card would reload the account for nothing), whether the
// dashboard is made inside the window, as the app makes it, or shown on its own. Widened, the window shows
// the sidebar with its card.
TEST_F(DashboardTest, ANarrowWindowsSidebarNeverComesOnScreen) {
    AppState& s = signedInState();
    ASSERT_TRUE(s.account().currentUser());
    for (const bool inWindow : {true, false}) {
        SCOPED_TRACE(inWindow ? "made inside the window" : "shown on its own");
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // Owns the dashboard only in the stand-alone pass. In the other pass the window is its
        // parent and deletes it, so it must not be held here as well.
        std::unique_ptr<DashboardView> own;
        DashboardView* d = nullptr;
        if (inWindow) {
            // The width is set before the dashboard is made here, and before it is shown in the
            // other branch. In both passes it is 200 pixels under the threshold when the first
            // show happens.
            window.resize(DashboardView::sidebarThreshold - 200, 600);
            d = new DashboardView(s, theme, context(), &window);
            column->addWidget(d);
        } else {
            own = std::make_unique<DashboardView>(s, theme, context());
            d = own.get();
            d->resize(DashboardView::sidebarThreshold - 200, 600);
        }
        // Counts show events instead of asking isVisible, so that a widget shown and hidden again
        // at once is noticed too. Returning false lets each event go on to its widget.
        struct Shows : QObject {
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                count += event->type() == QEvent::Show;
                return false;
            }
        } sidebarShows, cardShows;
        // The filters go in before the window shows, because the first show is the moment under
        // test.
        d->sidebar().installEventFilter(&sidebarShows);
        ASSERT_TRUE(d->sidebar().creditsCard());
        d->sidebar().creditsCard()->installEventFilter(&cardShows);
        QWidget* shown = inWindow ? &window : d;
        shown->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(sidebarShows.count, 0);
        EXPECT_EQ(cardShows.count, 0);
        EXPECT_FALSE(d->sidebar().isVisible());

        shown->resize(1200, 760);
        EXPECT_TRUE(waitFor([&] { return d->sidebar().isVisible(); }));
        EXPECT_TRUE(waitFor([&] { return d->sidebar().creditsCard()->isVisible(); }))
            << "the card fits as the sidebar shows";
        // Waits inside the loop because the dashboard is destroyed at the end of each pass.
        ASSERT_TRUE(settled(*d));
    }
}

// A window too narrow for the sidebar starts without one: it is made when its toggle first opens it, and
// Tab then walks the window in the same order as in a window wide enough to show it from the start.
TEST_F(DashboardTest, ASidebarFoldedAtTheStartIsMadeWhenItFirstOpens) {
    AppState& s = signedInState();
    // Walks the circular focus chain once, from the window back to itself, and keeps what Tab can
    // stop at. isAncestorOf leaves out children that are windows of their own. Hidden widgets are
    // kept, so the result describes the chain, not the screen.
    const auto tabOrder = [](QWidget& window) {
        QStringList order;
        for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain())
            if ((w->focusPolicy() & Qt::TabFocus) && window.isAncestorOf(w))
                order << QString::fromLatin1(w->metaObject()->className()) + u'/' + w->objectName();
        return order;
    };
    // Index 0 holds the order of the wide window, index 1 that of the narrow one.
    QStringList orders[2];
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide from the start" : "narrow, then opened");
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        window.resize(wide ? 1200 : DashboardView::sidebarThreshold - 200, 600);
        auto* d = new DashboardView(s, theme, context(), &window);
        column->addWidget(d);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (!wide) {
            // findChild can answer that there is no sidebar, which the reference from sidebar()
            // cannot.
            EXPECT_FALSE(d->findChild<SidebarView*>()) << "a column that does not show is not made";
            auto* toggle = d->findChild<QAbstractButton*>("sidebarToggle");
            ASSERT_TRUE(toggle);
            toggle->click();
        }
        ASSERT_TRUE(waitFor([&] {
            auto* sidebar = d->findChild<SidebarView*>();
            return sidebar && sidebar->isVisible() &&
                   d->findChild<QAbstractButton*>("accountButton")->isVisible();
        })) << "the sidebar shows";
        orders[wide ? 0 : 1] = tabOrder(window);
    }
    // Guards the comparison that follows: two empty orders would also be equal. A class without
    // its own Q_OBJECT reports its nearest base that has one, hence QAbstractButton for this
    // button.
    EXPECT_TRUE(orders[0].contains("QAbstractButton/newChatButton"));
    EXPECT_EQ(orders[1].join(u' ').toStdString(), orders[0].join(u' ').toStdString());
}

TEST_F(DashboardTest, TheAccountMenuShowsTheUserAndRaisesSheetsAfterItCloses) {
    // The account is set before the state is taken, so the dashboard starts with it. The name
    // holds markup to show that both the sidebar and the menu print it literally.
    setAccount(
        {{"name", "<i>Ada</i> Lovelace"},
         {"subscription", {{"active", true}, {"plan", "team"}}},
         {"team", {{"id", 7}, {"name", "Research"}, {"monthlyCreditCap", 50}, {"usedThisPeriod", 5}}}});
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    auto* account = d.findChild<QAbstractButton*>("accountButton");
    ASSERT_TRUE(account);
    EXPECT_EQ(d.findChild<QLabel*>("accountName")->text(), "<i>Ada</i> Lovelace");
    EXPECT_EQ(d.findChild<QLabel*>("accountName")->textFormat(), Qt::PlainText);
    EXPECT_EQ(d.findChild<QLabel*>("accountPlan")->text(), "Team");

    QTest::mouseClick(account, Qt::LeftButton);
    ASSERT_TRUE(d.sidebar().isProfilePopoverShown());
    ProfilePopoverView* popover = d.sidebar().profilePopover();
    EXPECT_EQ(popover->findChild<QLabel*>("profileName")->text(), "<i>Ada</i> Lovelace");
    EXPECT_EQ(popover->findChild<QLabel*>("profileName")->textFormat(), Qt::PlainText);
    EXPECT_EQ(popover->findChild<QLabel*>("profileEmail")->text(), kStoreEmail);
    ASSERT_TRUE(popover->findChild<QAbstractButton*>("manageTeamRow"));
    EXPECT_EQ(popover->findChild<QLabel*>("manageTeamPlan")->text(), "Team");

    QList<QUrl> opened;
    // Takes the place of the real opener, so no browser starts. The lambda refers to a local list,
    // so it must not stay installed after this test.
    UrlOpener::setHandlerForTesting([&](const QUrl& url) {
        opened << url;
        return true;
    });
    QTest::mouseClick(popover->findChild<QAbstractButton*>("manageTeamRow"), Qt::LeftButton);
    // Removed right after the click, with no assertion in between that could leave the test early.
    // The address therefore has to be opened during the click itself.
    UrlOpener::setHandlerForTesting({});
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://quorlai.example/teams")});
    ASSERT_TRUE(waitFor([&] { return !d.sidebar().isProfilePopoverShown(); }));

    // Two parallel arrays: the row at an index must raise the sheet at the same index, so usageRow
    // at 1 goes with DashboardSheet::usage. The loop's bound of 4 has to follow their length.
    const char* rows[] = {"settingsRow", "usageRow", "requestFeatureRow", "feedbackRow"};
    const DashboardSheet sheets[] = {DashboardSheet::settings, DashboardSheet::usage,
                                     DashboardSheet::requestFeature, DashboardSheet::feedback};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i]);
        // A new spy for each pass keeps earlier signals out, so first() is the signal this row
        // caused.
        QSignalSpy raised(&d, &DashboardView::sheetRaisedChanged);
        QTest::mouseClick(account, Qt::LeftButton);
        ASSERT_TRUE(d.sidebar().isProfilePopoverShown());
        QTest::mouseClick(d.sidebar().profilePopover()->findChild<QAbstractButton*>(rows[i]), Qt::LeftButton);
        // The menu is gone before the sheet's flag goes up.
        ASSERT_TRUE(waitFor([&] { return !d.sidebar().isProfilePopoverShown(); }));
        EXPECT_TRUE(raised.isEmpty());
        // wait() only sees signals emitted after it starts. The spy was found empty just before
        // and no events run in between, so none can be missed.
        ASSERT_TRUE(raised.wait(2000));
        EXPECT_EQ(raised.first().at(0).value<DashboardSheet>(), sheets[i]);
        EXPECT_TRUE(raised.first().at(1).toBool());
    }
}

TEST_F(DashboardTest, WithoutATeamOrANameTheMenuStartsWithUsageAndShowsTheAddress) {
    // An empty name with no team in the data: the address has to stand in for the name, both in
    // the sidebar and in the menu, and the team row must be absent.
    setAccount({{"name", ""}});
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    EXPECT_EQ(d.findChild<QLabel*>("accountName")->text(), kStoreEmail);
    QTest::mouseClick(d.findChild<QAbstractButton*>("accountButton"), Qt::LeftButton);
    ProfilePopoverView* popover = d.sidebar().profilePopover();
    ASSERT_TRUE(popover);
    EXPECT_FALSE(popover->findChild<QAbstractButton*>("manageTeamRow"));
    EXPECT_EQ(popover->findChild<QLabel*>("profileName")->text(), kStoreEmail);
    EXPECT_EQ(popover->findChild<QLabel*>("profileEmail")->text(), kStoreEmail);
    popover->close();
}

// Sign out goes through the store: the service hears the logout while the session cookie is still
// sent, and only then is the session forgotten.
TEST_F(DashboardTest, SigningOutFromTheMenuTellsTheServiceBeforeForgettingTheSession) {
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    // The token is read before signing out, because afterwards the cookie store no longer has it
    // to compare with.
    const QString token = tokenCookie();
    ASSERT_FALSE(token.isEmpty());
    hooks.clearRequests();
    QTest::mouseClick(d.findChild<QAbstractButton*>("accountButton"), Qt::LeftButton);
    QTest::mouseClick(d.sidebar().profilePopover()->findChild<QAbstractButton*>("signOutRow"),
                      Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !s.account().isLoggedIn(); }));
    const auto logouts = hooks.requests("POST", "/api/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    // The logout has to carry the very token held before, which proves it was sent while the
    // session still existed. A missing header becomes an empty string and fails the check like a
    // wrong one.
    EXPECT_NE(ServiceHooks::header(logouts[0], "Cookie").value_or("").find("token=" + token.toStdString()),
              std::string::npos);
    EXPECT_FALSE(SessionCookies::hasSessionToken(cookies));
    // The session is over on the service as well.
    EXPECT_THROW(run(auth->me()), APIError);
}

} // namespace
} // namespace quorlai::test
