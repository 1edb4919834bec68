/*
 * Drives a DashboardView through clicks, resizes, links and account changes, then reads back its
 * surface, detail view, sidebar and sheets. A view test builds a signed-in AppState, shows a
 * dashboard on it and then acts; tests that need real screens rather than placeholders add areas
 * to the view's parts and call assemble() afterwards. Effects that come through the event loop are
 * polled with waitFor, and the ones checked right after a call must have happened inside it. The
 * chosen surface is kept in UserDefaults under selectedSurface, so some tests write that key
 * before the view is built.
 */
#include "api/AuthService.h"
#include "app/AccountSession.h"
#include "app/ChatList.h"
#include "base/Launch.h"
#include "render/Symbols.h"
#include "start/UserDefaults.h"
#include "support/Screenshot.h"
#include "ui/auth/VerifyEmailSheet.h"
#include "ui/chat/MessageRowView.h"
#include "ui/kit/OTPDigitFields.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/shell/DashboardFixture.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/ProfilePopoverView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QThread>
#include <QVBoxLayout>

namespace quorlai::test {
namespace {

// Chat is the fallback for whatever is not exactly "code". The match is case-sensitive: "Code"
// gives chat, just as the empty string does.
TEST(WorkspaceSurfaceStore, OnlyTheExactRawValuesCount) {
    UserDefaults::useTemporaryFileForTesting();
    const struct {
        const char* stored;
        WorkspaceSurface surface;
    } cases[] = {{"chat", WorkspaceSurface::chat},
                 {"code", WorkspaceSurface::code},
                 {"", WorkspaceSurface::chat},
                 {"Code", WorkspaceSurface::chat}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        UserDefaults::setValue("selectedSurface", QString::fromLatin1(c.stored));
        EXPECT_EQ(storedWorkspaceSurface(), c.surface);
    }
    // A missing key is a case of its own, apart from the stored empty string above.
    UserDefaults::remove("selectedSurface");
    EXPECT_EQ(storedWorkspaceSurface(), WorkspaceSurface::chat);
}

TEST_F(DashboardTest, TheSurfaceSwitchIsRememberedAndFollowsTheCloudArea) {
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    EXPECT_EQ(d.surface(), WorkspaceSurface::chat);
    // No areas were added to this view, so its detail column shows the placeholder of each
    // surface.
    EXPECT_EQ(d.currentDetail()->objectName(), "chatPlaceholder");
    QTest::mouseClick(d.findChild<QAbstractButton*>("codeTab"), Qt::LeftButton);
    EXPECT_EQ(d.surface(), WorkspaceSurface::code);
    EXPECT_EQ(d.currentDetail()->objectName(), "codePlaceholder");
    EXPECT_EQ(UserDefaults::value("selectedSurface").toString(), "code");
    // The history stays in the widget tree while the code surface shows; it is hidden, not
    // removed, so the lookup still finds it.
    EXPECT_FALSE(d.findChild<QWidget*>("chatHistory")->isVisible());
    EXPECT_TRUE(d.findChild<QAbstractButton*>("codeTab")->isChecked());
    // Without coding sessions the Code tab carries no badge.
    EXPECT_FALSE(d.findChild<QWidget*>("codeTabBadge")->isVisible());
    EXPECT_EQ(d.sidebar().codeTabAccessibilityValue(), "");

    QTest::mouseClick(d.findChild<QAbstractButton*>("chatTab"), Qt::LeftButton);
    EXPECT_EQ(d.surface(), WorkspaceSurface::chat);
    cloud().showCloud(); // stores "code" itself
    // Checked without waiting: the view has to follow the cloud area within the showCloud() call.
    EXPECT_EQ(d.surface(), WorkspaceSurface::code);

    // A later screen plugs into the surface's slot.
    auto* chat = new QLabel("chat screen");
    chat->setObjectName("realChat");
    // The code surface is current here, so the new chat screen goes into a slot that is not
    // showing and appears only with the setSurface() call that follows.
    d.setChatView(chat);
    d.setSurface(WorkspaceSurface::chat);
    EXPECT_EQ(d.currentDetail(), chat);
}

// The surface the window does not open on joins the detail column only when it first shows; the code
// screen is only made then. Opened by its tab, it shows as the detail, and Tab walks into it from the
// sidebar's toggle, as it did when both were in the column from the start.
TEST_F(DashboardTest, TheOtherSurfaceShowsWhenItsTabFirstOpensIt) {
    signIn();
    const struct {
        const char* stored;
        const char* shown; // the stored surface's screen, there from the start
        const char* tab;
        const char* view;
        // Chat exists, hidden, even when the window opens on code. The code screen does not exist
        // until its tab is clicked, so looking it up before that gives null.
        bool madeBeforeItShows;
        const char* control; // a control the view shows, and its accessible name
        const char* name;
    } cases[] = {
        {"chat", "chatView", "codeTab", "agentView", false, "pickerChooseFolders", "Choose Folders\u2026"},
        {"code", "agentView", "chatTab", "chatView", true, "composerEditor", "Message input"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Has to be stored before the dashboard is built, because the stored value decides which
        // surface it opens on.
        UserDefaults::setValue("selectedSurface", QString::fromLatin1(c.stored));
        AppState& s = signedInState();
        DashboardView& d = showDashboard(s);
        addDashboardAreas(d.parts());
        ASSERT_EQ(d.assemble(), QStringList());
        ASSERT_TRUE(settled(d));
        auto* shown = d.findChild<QWidget*>(c.shown);
        ASSERT_TRUE(shown && shown->isVisible());
        EXPECT_EQ(d.currentDetail(), shown);
        auto* view = d.findChild<QWidget*>(c.view);
        EXPECT_EQ(view != nullptr, c.madeBeforeItShows);
        // Covers both rows: the code screen is still null, while the chat screen exists but must
        // not be visible.
        EXPECT_FALSE(view && view->isVisible());

        QTest::mouseClick(d.findChild<QAbstractButton*>(c.tab), Qt::LeftButton);
        // Looked up again because the click may just have made the screen; in the first row the
        // earlier pointer is null.
        view = d.findChild<QWidget*>(c.view);
        ASSERT_TRUE(view);
        EXPECT_EQ(d.currentDetail(), view);
        ASSERT_TRUE(view->isVisible());
        auto* control = view->findChild<QWidget*>(c.control);
        ASSERT_TRUE(control && control->isVisible());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(face);
        // The expected name is read as UTF-8 because "Choose Folders" ends in an ellipsis
        // character, which Latin-1 would split into several wrong ones.
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(c.name));

        // Keyboard focus exists only in an active window, so the Tab step below depends on this
        // wait.
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        auto* toggle = d.findChild<QWidget*>("sidebarToggle");
        toggle->setFocus(Qt::TabFocusReason);
        // Sent to the window rather than to a widget, so that Qt delivers it to whatever has the
        // focus, as it does a real key press.
        QTest::keyClick(d.windowHandle(), Qt::Key_Tab);
        EXPECT_TRUE(view->isAncestorOf(QApplication::focusWidget()))
            << QApplication::focusWidget()->objectName().toStdString();
    }
    UserDefaults::remove("selectedSurface");
}

// The router only holds a link as pending; the dashboard takes it in a later turn of the event
// loop and turns it into a surface, a selection or a sheet.
TEST_F(DashboardTest, DeepLinksBecomeNavigationAfterTheCurrentUpdate) {
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    // Starts from the opposite of what the chat link should leave, so the surface and the pending
    // new chat both have to change for the checks to pass.
    d.setSurface(WorkspaceSurface::code);
    s.chats().setIsNewChatPending(true);

    ASSERT_TRUE(router().handle(QUrl("quorlai://chat/abc123")));
    EXPECT_TRUE(router().pending()); // consumed after the current update, not inside it
    ASSERT_TRUE(waitFor([&] { return !router().pending(); }));
    EXPECT_EQ(d.surface(), WorkspaceSurface::chat);
    EXPECT_FALSE(s.chats().isNewChatPending());
    EXPECT_EQ(s.chats().selectedConversationId(), "abc123");

    // Connected before the link is handled, so that the signal cannot be missed when the queued
    // step runs.
    QSignalSpy raised(&d, &DashboardView::sheetRaisedChanged);
    ASSERT_TRUE(router().handle(QUrl("quorlai://device?code=WXYZ-1234")));
    ASSERT_TRUE(waitFor([&] { return !raised.isEmpty(); }));
    EXPECT_EQ(settings().requestedTab(), SettingsPageId::approveDevice);
    EXPECT_EQ(settings().deviceCode(), "WXYZ-1234");
    EXPECT_EQ(raised.first().at(0).value<DashboardSheet>(), DashboardSheet::settings);

    // Two links before the queued consumption runs: only the later one is routed.
    ASSERT_TRUE(router().handle(QUrl("quorlai://teams/join?token=first")));
    // Replaces the pending invite before anything has consumed it, so the token "first" must never
    // reach pendingInvite().
    ASSERT_TRUE(router().handle(QUrl("quorlai://code/runs/run-9")));
    ASSERT_TRUE(waitFor([&] { return !router().pending(); }));
    // One more round of events gives a leftover step for the replaced link the chance to run
    // before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(d.pendingInvite());
    EXPECT_EQ(d.surface(), WorkspaceSurface::code);
    EXPECT_TRUE(cloud().isShowingCloud());
    ASSERT_EQ(cloud().path().size(), 1);
    EXPECT_EQ(cloud().path().first().runId, "run-9");

    // An invite link on its own does arrive, which shows that the earlier one was missing because
    // it was replaced.
    ASSERT_TRUE(router().handle(QUrl("quorlai://teams/join?token=tok")));
    ASSERT_TRUE(waitFor([&] { return d.pendingInvite() == QString("tok"); }));
}

TEST_F(DashboardTest, ALinkThatArrivedBeforeTheDashboardIsRoutedWhenItShows) {
    // No state or view exists yet, so the router has to keep the link. The id is a query item here
    // and a path segment in the test above; both forms select the conversation.
    ASSERT_TRUE(router().handle(QUrl("quorlai://chat?id=early")));
    AppState& s = signedInState();
    showDashboard(s);
    ASSERT_TRUE(waitFor([&] { return s.chats().selectedConversationId() == QString("early"); }));
    EXPECT_FALSE(router().pending());
}

// The threshold itself counts as narrow: at 1024 the sidebar is hidden, at 1025 it shows.
TEST_F(DashboardTest, TheSidebarColumnShowsOnlyAboveTheThreshold) {
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s, {1024, 600});
    EXPECT_FALSE(d.isSidebarShown());
    EXPECT_FALSE(d.sidebar().isVisible());
    d.resize(1100, 600);
    // Waits for the full width as well, since being visible does not yet mean the column has
    // reached its final size.
    ASSERT_TRUE(waitFor([&] { return d.sidebar().isVisible() && d.sidebar().width() == 300; }));
    EXPECT_TRUE(d.isSidebarShown());
    d.resize(1025, 600);
    ASSERT_TRUE(waitFor([&] { return d.sidebar().isVisible(); }));
    // The split view's own control hides it; the next width change applies the rule again. Shown or
    // not, the control never lies over the detail views (their headers start at the detail's corner).
    auto* toggle = d.findChild<QAbstractButton*>("sidebarToggle");
    auto* detail = d.findChild<QWidget*>("detailStack");
    ASSERT_TRUE(toggle && detail);
    // Both rectangles are mapped into the dashboard's coordinates, because each widget's own
    // position is relative to its parent.
    const auto clearOfDetail = [&] {
        return !QRect(toggle->mapTo(&d, QPoint()), toggle->size())
                    .intersects(QRect(detail->mapTo(&d, QPoint()), detail->size()));
    };
    EXPECT_TRUE(clearOfDetail());
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !d.sidebar().isVisible(); }));
    ASSERT_TRUE(waitFor(clearOfDetail));
    // Both 1025 and 1200 are above the threshold, so a width change alone brings the sidebar back,
    // without crossing the limit.
    d.resize(1200, 600);
    ASSERT_TRUE(waitFor([&] { return d.sidebar().isVisible(); }));
}

// A sheet closed while its code is checked still has the user read again: the banner goes.
TEST_F(DashboardTest, AVerifySheetClosedMidRequestStillRefreshesTheUser) {
    AppState& s = signedInState();
    // Changes the account on the service; the refresh that follows brings the unverified flag into
    // the local user before the view is built.
    setAccount({{"verified", false}});
    run(s.account().refreshUser());
    DashboardView& d = showDashboard(s);
    addAuthArea(d.parts());
    d.assemble();
    QTest::mouseClick(d.findChild<QAbstractButton*>("verifyNowButton"), Qt::LeftButton);
    auto* sheet = d.findChild<VerifyEmailSheet*>();
    ASSERT_TRUE(sheet);
    hooks.clearRequests();
    run(s.services().auth->resendOTP(s.account().currentUser()->email));
    // The address is percent-encoded because characters such as a plus sign have a meaning of
    // their own in a query.
    const nlohmann::json code = hooks.call(
        "GET", "/__test/last-code?email=" + QUrl::toPercentEncoding(s.account().currentUser()->email) +
                   "&purpose=verification");
    ASSERT_TRUE(code.is_object() && code.contains("code")) << "the stand-in mailed a code";
    QStringList digits;
    for (const char c : code["code"].get<std::string>())
        digits << QString(QChar(c));
    sheet->digitFields()->setDigits(digits);
    // Set before the click, so that the 800 ms delay applies to this check and the sheet is closed
    // while the answer is still outstanding.
    hooks.delayNext("POST", "/api/auth/verify-otp", 800);
    QTest::mouseClick(sheet->findChild<QAbstractButton*>("verifyButton"), Qt::LeftButton);
    sheet->reject(); // while the check is on its way
    // The current user is tested first on each poll, as it is optional and may be empty.
    ASSERT_TRUE(waitFor([&] {
        return s.account().currentUser() && s.account().currentUser()->isEmailVerified;
    })) << "the user is read again";
    EXPECT_FALSE(d.findChild<QWidget*>("verifyEmailBanner")->isVisible());
}

TEST_F(DashboardTest, TheBannerAsksUnverifiedUsersToVerify) {
    AppState& s = signedInState();
    setAccount({{"verified", false}});
    run(s.account().refreshUser());
    DashboardView& d = showDashboard(s);
    auto* banner = d.findChild<QWidget*>("verifyEmailBanner");
    ASSERT_TRUE(banner);
    EXPECT_TRUE(d.showsVerifyBanner());
    EXPECT_TRUE(banner->isVisible());
    // The sheet as the app installs it.
    addAuthArea(d.parts());
    d.assemble();
    QTest::mouseClick(d.findChild<QAbstractButton*>("verifyNowButton"), Qt::LeftButton);
    EXPECT_TRUE(d.isSheetRaised(DashboardSheet::verifyEmail));
    auto* sheet = d.findChild<VerifyEmailSheet*>();
    ASSERT_TRUE(sheet && sheet->isVisible()) << "Verify Now opens the sheet";
    EXPECT_EQ(sheet->email(), s.account().currentUser()->email);
    // The flag is read straight after this call, so it must be lowered synchronously.
    sheet->reject(); // closing the sheet lowers its flag
    EXPECT_FALSE(d.isSheetRaised(DashboardSheet::verifyEmail));

    // No banner for a verified user, nor for a user the service could not name.
    AppUser user = *s.account().currentUser();
    user.isEmailVerified = true;
    s.account().setCurrentUser(user);
    EXPECT_FALSE(banner->isVisible());
    user.isEmailVerified = false;
    // The user is unverified again at this point, so the empty id alone has to keep the banner
    // away.
    user.id.clear();
    s.account().setCurrentUser(user);
    EXPECT_FALSE(d.showsVerifyBanner());
}

TEST_F(DashboardTest, WhileTheUserLoadsBothSurfacesShowLoading) {
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    // Lets the dashboard's own loading finish first, so that the delay below falls on the load
    // this test starts.
    ASSERT_TRUE(settled(d));
    hooks.delayNext("GET", "/api/auth/me", 500);
    bool done = false;
    // The pointers are passed as parameters because a coroutine copies those into its frame.
    // Captures would live in the lambda object, which is gone while the coroutine is still
    // suspended.
    launch([](AppState* st, bool* flag) -> QCoro::Task<> {
        co_await st->account().loadUser(3);
        *flag = true;
    }(&s, &done));
    EXPECT_TRUE(d.isShowingLoading());
    d.setSurface(WorkspaceSurface::code);
    EXPECT_TRUE(d.isShowingLoading());
    EXPECT_TRUE(d.sidebar().isVisible());
    ASSERT_TRUE(waitFor([&] { return done; }));
    // The surface chosen during the load is the one that appears when it ends.
    EXPECT_EQ(d.currentDetail()->objectName(), "codePlaceholder");
}

// What the dashboard shows first, its sidebar folded and an empty chat, is drawn ahead on a worker: the
// window's thread asks for no symbol that is not on that list.
TEST_F(DashboardTest, TheSymbolsItShowsFirstAreDrawnAhead) {
    UserDefaults::setValue("selectedSurface", QStringLiteral("chat"));
    AppState& s = signedInState();
    // Comes before the list is made, since each request carries a color taken from the palette.
    theme.refreshPalette();
    const QList<Symbols::Request> ahead = DashboardView::firstSymbols(theme.palette());
    QList<Symbols::Request> asked;
    QThread* gui = QThread::currentThread();
    // Requests from the worker that draws ahead are left out. Only the window's thread appends to
    // the list, so it needs no lock.
    Symbols::setObserver([&](const Symbols::Request& request) {
        if (QThread::currentThread() == gui)
            asked << request;
    });
    // Built inside the window while the user loads, as the app builds it.
    hooks.delayNext("GET", "/api/auth/me", 300);
    launch([](AppState* st) -> QCoro::Task<> { co_await st->account().loadUser(3); }(&s));
    ASSERT_TRUE(s.account().isLoadingUser());
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    // One pixel below the threshold, so the sidebar starts folded.
    window.resize(DashboardView::sidebarThreshold - 1, 600);
    // Parented to the window, which deletes it.
    auto& d = *new DashboardView(s, theme, context(), &window);
    column->addWidget(&d);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    addDashboardAreas(d.parts());
    ASSERT_EQ(d.assemble(), QStringList());
    ASSERT_TRUE(waitFor([&] { return !s.account().isLoadingUser() && d.findChild<MessageRowView*>(); }))
        << "the chat shows its welcome";
    // Renders the whole window while the observer is still set, so that symbols in widgets not
    // painted so far are asked for too.
    window.grab();
    Symbols::setObserver({});
    EXPECT_FALSE(d.findChild<SidebarView*>()) << "the sidebar is folded away";
    // Keeps the loop below from passing on an empty or short list. A symbol may be asked for more
    // than once, hence at least and not equal.
    ASSERT_GE(asked.size(), ahead.size());
    for (const Symbols::Request& request : asked)
        EXPECT_TRUE(ahead.contains(request))
            << request.name.toStdString() << " " << request.color.name(QColor::HexArgb).toStdString() << " "
            << request.size;
}

// The dashboard with its sidebar and credits card, and the account menu, in light and dark.
TEST_F(DashboardTest, Screenshots) {
    // The session comes first because the chats are created on the service, and the state built
    // later loads them from there.
    signIn();
    for (const char* title : {"Trip ideas for Lisbon", "Refactor the parser", "Weekly report draft",
                              "Explain borrow checker", "Soup recipes"})
        createOnService(title);
    setAccount({{"name", "Ada Lovelace"},
                {"usedCredits", 36.5},
                {"subscription",
                 {{"active", true},
                  {"status", "active"},
                  {"plan", "pro"},
                  {"currentPeriodEnd", "2026-03-05T12:00:00Z"}}}});
    AppState& s = signedInState();
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        SCOPED_TRACE(mode.toStdString());
        // With the system theme chosen below, this callback decides between light and dark,
        // whatever the desktop uses.
        ThemeManager modeTheme([dark] { return dark; });
        modeTheme.setTheme(AppTheme::system);
        modeTheme.refreshPalette();
        dashboard = std::make_unique<DashboardView>(s, modeTheme, context());
        dashboard->resize(1200, 760);
        dashboard->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dashboard.get()));
        ASSERT_TRUE(settled(*dashboard));
        saveScreenshot(*dashboard, "dashboard-" + mode);

        QTest::mouseClick(dashboard->findChild<QAbstractButton*>("accountButton"), Qt::LeftButton);
        ProfilePopoverView* popover = dashboard->sidebar().profilePopover();
        ASSERT_TRUE(popover);
        QCoreApplication::processEvents();
        saveScreenshot(*popover, "profile-popover-" + mode);
        popover->close();
        // The view was built on modeTheme, which ends with this pass of the loop, so the view has
        // to go first.
        dashboard.reset();
    }
}

} // namespace
} // namespace quorlai::test
