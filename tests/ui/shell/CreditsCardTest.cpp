/*
 * Checks the credits card in two layers. The CreditsCardFigures tests pass hand-built AppUser
 * values to the card's static functions and need no service. The DashboardTest ones run a real
 * dashboard: they change the account on the service, trigger a reload through the application
 * state, a double click or window input, and then count the recorded requests. Those counts hold
 * only if the log is cleared after start-up traffic has ended, which is why tests wait for
 * settled() before they clear it.
 */
#include "app/AccountSession.h"
#include "app/ChatList.h"
#include "ui/shell/DashboardFixture.h"

#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QWindow>

namespace quorlai::test {
namespace {

// With withCredits false the user has no credit record at all, and total, used and team are
// ignored; that is a different state from a record whose figures are empty.
AppUser userWith(std::optional<double> total, std::optional<double> used,
                 std::optional<TeamCredits> team = std::nullopt, bool withCredits = true) {
    AppUser user;
    user.id = "1";
    user.email = "ada@example.com";
    user.name = "Ada Lovelace";
    if (withCredits) {
        CreditsResponse credits;
        credits.totalCredits = total;
        credits.usedCredits = used;
        credits.team = team;
        user.credits = credits;
    }
    return user;
}

TEST(CreditsCardFigures, AmountBarAndWarningFollowTheCreditRecord) {
    // The pool has 50 - 45 = 5 credits left, fewer than the 100 - 30 = 70 of the account it is
    // paired with below, so 5 is the amount shown.
    TeamCredits pool;
    pool.name = "Research";
    pool.monthlyCreditCap = 50;
    pool.usedThisPeriod = 45;
    // The fraction is what remains over the total: 100 - 80 leaves 20, so 0.2, which is still low,
    // while 0.21 is not. For a total of 0.5 with 0.4 used the divisor is 1, giving 0.1 and not
    // 0.2. Use beyond the total stops at 0 instead of going negative.
    const struct {
        const char* name;
        AppUser user;
        const char* amount;
        const char* used;
        double fraction;
        bool low;
    } cases[] = {
        {"no credit record", userWith({}, {}, {}, false), "10 / 10", "0 used", 1.0, false},
        {"a fifth left counts as low", userWith(100, 80), "20 / 100", "80 used", 0.2, true},
        {"just above a fifth", userWith(100, 79), "21 / 100", "79 used", 0.21, false},
        {"fractional use", userWith(100, 30.5), "69.50 / 100", "30.50 used", 0.695, false},
        {"a total of 1 or less divides by 1", userWith(0.5, 0.4), "0.10 / 0.50", "0.40 used", 0.1, true},
        {"the team pool caps the remainder", userWith(100, 30, pool), "5 / 100", "30 used", 0.05, true},
        {"used beyond the total", userWith(100, 120), "0 / 100", "120 used", 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreditsCardView::amountText(c.user), c.amount);
        EXPECT_EQ(CreditsCardView::usedText(c.user), c.used);
        // Compared with a tolerance because the subtraction and division are in floating point:
        // 0.5 - 0.4 is not exactly 0.1.
        EXPECT_NEAR(CreditsCardView::usageFraction(c.user), c.fraction, 1e-9);
        EXPECT_EQ(CreditsCardView::isLow(c.user), c.low);
        const ThemePalette palette = ThemePalette::quorlai(false);
        EXPECT_EQ(CreditsCardView::amountColor(c.user, palette), c.low ? palette.error : palette.textPrimary);
    }
    // The service could not name the user: the figures are unknown, not zero, and never low.
    const AppUser placeholder = AppUser::placeholder();
    EXPECT_EQ(CreditsCardView::amountText(placeholder), "—");
    EXPECT_FALSE(CreditsCardView::isLow(placeholder));
}

TEST(CreditsCardFigures, RenewalLineRenewsOnlyAnActivePlan) {
    // The expected texts put the day before an English month name, so the locale is fixed here.
    // The default is process-wide and is set back at the end of the test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // An argument of nullopt leaves its field unset, so a case can tell a missing active flag from
    // one that is false.
    const auto plan = [](std::optional<bool> active, std::optional<QString> status,
                         std::optional<QString> end) {
        AppUser user;
        user.id = "1";
        SubscriptionResponse subscription;
        subscription.active = active;
        subscription.status = status;
        subscription.plan = "pro";
        subscription.currentPeriodEnd = end;
        user.subscription = subscription;
        return user;
    };
    // Without a flag, the status "active" is enough to renew and "past_due" is not. A readable
    // date gives "Renews" or "Ends"; a missing or unreadable one, such as month 13, falls back to
    // "Active plan" or "Inactive plan".
    const struct {
        const char* name;
        AppUser user;
        const char* text;
    } cases[] = {
        {"no plan record", AppUser{}, "No subscription"},
        {"active with an internet date", plan(true, {}, "2026-03-05T10:00:00Z"), "Renews 5 Mar"},
        {"active by status, fractional seconds", plan({}, "active", "2026-03-05T10:00:00.123Z"),
         "Renews 5 Mar"},
        {"an offset zone", plan(true, {}, "2026-03-05T10:00:00+01:00"), "Renews 5 Mar"},
        {"an RFC 822 zone with milliseconds", plan(true, {}, "2026-03-05T10:00:00.123+0000"), "Renews 5 Mar"},
        {"local time with a space", plan(true, {}, "2026-03-05 10:00:00"), "Renews 5 Mar"},
        {"cancelled: it ends, it does not renew", plan(false, "canceled", "2026-03-05T10:00:00Z"),
         "Ends 5 Mar"},
        {"lapsed without a flag", plan({}, "past_due", "2026-04-30T12:00:00Z"), "Ends 30 Apr"},
        {"unreadable date, active status", plan({}, "active", "next month"), "Active plan"},
        {"unreadable date, inactive", plan(false, "trialing", "2026-13-05T10:00:00Z"), "Inactive plan"},
        {"no date, inactive", plan(false, {}, {}), "Inactive plan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreditsCardView::renewalText(c.user), c.text);
    }
    // A date without a time and an hour of 25 are both refused, not rounded or completed.
    EXPECT_FALSE(CreditsCardView::parseDate("2026-03-05"));
    EXPECT_FALSE(CreditsCardView::parseDate("2026-03-05T25:00:00Z"));
    // The digits after the point are a fraction of a second, so ".5" means 500 ms, not 5.
    EXPECT_EQ(CreditsCardView::parseDate("2026-03-05T10:00:00.5Z")->toUTC().time().msec(), 500);
    QLocale::setDefault(QLocale::system());
}

// The card shows the service's figures, reloads them without the store's loading state when the app
// becomes active again, and runs one reload at a time.
TEST_F(DashboardTest, CreditsCardReloadsTheAccountWithoutBlankingTheWorkspace) {
    // Set before the store signs in, so the first load already brings these figures: 20 of 100
    // left, which is low enough for the warning.
    setAccount({{"totalCredits", 100},
                {"usedCredits", 80},
                {"subscription",
                 {{"active", true},
                  {"status", "active"},
                  {"plan", "pro"},
                  {"currentPeriodEnd", "2026-03-05T12:00:00Z"}}}});
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    ASSERT_TRUE(settled(d));
    CreditsCardView* card = d.sidebar().creditsCard();
    ASSERT_TRUE(card);
    auto* amount = card->findChild<QLabel*>("creditsAmount");
    auto* renewal = card->findChild<QLabel*>("creditsRenewal");
    auto* warning = card->findChild<QWidget*>("creditsWarning");
    EXPECT_EQ(amount->text(), "20 / 100");
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(renewal->text().startsWith("Renews "));

    // The plan was cancelled and credits were used elsewhere; the user comes back to the app.
    setAccount({{"usedCredits", 90},
                {"subscription",
                 {{"active", false},
                  {"status", "canceled"},
                  {"plan", "pro"},
                  {"currentPeriodEnd", "2026-03-05T12:00:00Z"}}}});
    hooks.clearRequests();
    // Holding back the reply keeps the reload running while the double click and the loading
    // checks below take place.
    hooks.delayNext("GET", "/api/auth/me", 400);
    // The spy is in place before the reload starts, so it would also catch a loading state that
    // came and went before the final check.
    QSignalSpy loading(&s.account(), &AccountSession::isLoadingUserChanged);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(card->isRefreshing());
    // A double click while the reload runs starts nothing more.
    QTest::mouseDClick(card, Qt::LeftButton);
    EXPECT_FALSE(d.isShowingLoading());
    ASSERT_TRUE(waitFor([&] { return !card->isRefreshing(); }));
    // A single request shows that the double click during the reload was dropped, not queued for
    // later.
    EXPECT_EQ(hooks.requests("GET", "/api/auth/me").size(), 1u);
    EXPECT_TRUE(hooks.requests("GET", "/api/chat/conversations").empty());
    EXPECT_TRUE(loading.isEmpty());
    // Only usedCredits was changed on the service, so the total is still 100 and 100 - 90 = 10
    // remain.
    EXPECT_EQ(amount->text(), "10 / 100");
    EXPECT_TRUE(renewal->text().startsWith("Ends "));

    // A double click on its own reloads once more.
    QTest::mouseDClick(card, Qt::LeftButton);
    // The count still includes the first reload, as the log was not cleared in between. Waiting
    // for the request first makes sure the next wait sees the end of this reload and not the idle
    // state before it.
    ASSERT_TRUE(waitFor([&] { return hooks.requests("GET", "/api/auth/me").size() == 2u; }));
    ASSERT_TRUE(waitFor([&] { return !card->isRefreshing(); }));
}

TEST_F(DashboardTest, TheCardsReloadSignsOutARejectedSession) {
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    ASSERT_TRUE(settled(d));
    // The 401 answers one request only. The card's own first reload has to be over by now, or it
    // would use up this reply in place of the call below.
    hooks.respondNext("GET", "/api/auth/me", 401, R"({"message":"Not authenticated"})");
    EXPECT_FALSE(run(s.account().refreshAccount(3)));
    EXPECT_FALSE(s.account().isLoggedIn());
    EXPECT_EQ(hooks.requests("POST", "/api/auth/logout").size(), 1u);
}

// Sending a chat message reloads the list; the view model asks for the credits itself, once.
TEST_F(DashboardTest, ReloadingConversationsSendsNoCreditRequest) {
    // The conversation is created before the store signs in, so it is part of the store's first
    // load.
    const Conversation first = [&] {
        signIn();
        return createOnService("First");
    }();
    AppState& s = signedInState();
    // Drops the requests of the sign-in and first load, which would otherwise be counted below.
    hooks.clearRequests();
    run(s.chats().reloadConversations(first.id));
    EXPECT_EQ(hooks.requests("GET", "/api/chat/conversations").size(), 1u);
    EXPECT_TRUE(hooks.requests("GET", "/api/credits").empty());
}

// No poll keeps the credits fresh: input in the window reads them again once they are stale, and only then.
TEST_F(DashboardTest, StaleCreditsAreReadAgainAtTheNextInputInTheWindow) {
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    ASSERT_TRUE(settled(d));
    auto* amount = d.sidebar().creditsCard()->findChild<QLabel*>("creditsAmount");
    // Input is sent to the native window, the way the platform delivers it, and not to one widget.
    // The handle exists because the dashboard has been shown.
    QWindow* window = d.windowHandle();
    ASSERT_TRUE(window);
    EXPECT_TRUE(s.account().keepsCreditsFresh());
    // Changes the service alone; the card keeps its old amount until something reads the credits
    // again.
    setAccount({{"totalCredits", 100}, {"usedCredits", 90}});
    hooks.clearRequests();

    // Just read: input does not read them again.
    QTest::keyClick(window, Qt::Key_Shift);
    QTest::mouseMove(window, QPoint(40, 40));
    // Stale: the next input reads them, once.
    s.account().setCreditRefreshIntervalMs(0);
    // With an interval of 0 any earlier reading counts as stale, so this move triggers the read
    // without the test having to wait.
    QTest::mouseMove(window, QPoint(60, 60));
    ASSERT_TRUE(waitFor([&] { return amount->text() == "10 / 100"; })) << "the stale credits are read again";
    // The log was cleared before the first key press, so a total of one also proves that the two
    // earlier inputs sent nothing.
    EXPECT_EQ(hooks.requests("GET", "/api/credits").size(), 1u);

    // Signed out, input reads nothing.
    run(s.account().signOut(false));
    EXPECT_FALSE(s.account().keepsCreditsFresh());
    hooks.clearRequests();
    QTest::keyClick(window, Qt::Key_Shift);
    run(s.account().refreshAccount(1)); // a request after the input, so one the input sent would be in by now
    EXPECT_TRUE(hooks.requests("GET", "/api/credits").empty());
}

} // namespace
} // namespace quorlai::test
