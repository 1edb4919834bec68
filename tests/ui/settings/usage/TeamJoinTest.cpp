/*
 * Drives the team invite sheet through a full join, by button or by join(), and checks what it
 * shows, what it posted and which team pool the account ends in. Invites, delays and one-off
 * replies are set up through the fixture before the join starts, and each result is read only
 * after the join has settled. The dashboard test reaches the same sheet through a deep link
 * instead. The last test takes pictures of the sheet's states in light and dark.
 */
#include "UsageFixture.h"
#include "app/AccountSession.h"
#include "app/DeepLink.h"
#include "ui/kit/FormButton.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/settings/TeamJoinSheet.h"
#include "ui/settings/UsageView.h"
#include "ui/shell/DashboardFixture.h"

#include <QSignalSpy>

namespace quorlai::test {
namespace {

class TeamJoinTest : public UsageTest {
protected:
    // The caller owns the sheet. A window that never appears is recorded as a failure but the
    // sheet is still returned, because the ASSERT macros cannot be used in a function that returns
    // a value.
    std::unique_ptr<TeamJoinSheet> sheetFor(AppState& s, const QString& token) {
        auto sheet = std::make_unique<TeamJoinSheet>(token, s, *client, kUsageWebBase);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return sheet;
    }
    // isJoining() speaks for one sheet, while runningJoins() is a static count that needs no
    // sheet. Waiting for both keeps an unfinished join from reaching into the next step.
    static bool settled(TeamJoinSheet& sheet) {
        return waitFor([&] { return !sheet.isJoining() && TeamJoinSheet::runningJoins() == 0; });
    }
    // A missing user, missing credits, no team and a team without a name all come back as nullopt,
    // so the result does not tell them apart.
    static std::optional<QString> poolName(AppState& s) {
        const auto& user = s.account().currentUser();
        if (!user || !user->credits || !user->credits->team)
            return std::nullopt;
        return user->credits->team->name;
    }
};

TEST_F(TeamJoinTest, JoiningMovesTheAccountToTheTeamPool) {
    offerInvite("inv-acme", "Acme", 250);
    AppState& s = signedInState();
    auto sheet = sheetFor(s, "inv-acme");
    auto* join = sheet->findChild<FormButton*>("teamJoinButton");
    ASSERT_TRUE(join);
    join->click();
    ASSERT_TRUE(settled(*sheet));
    ASSERT_TRUE(sheet->joined());
    EXPECT_EQ(sheet->joined()->name, "Acme");
    EXPECT_EQ(text(*sheet, "teamJoinedTitle"), "You joined Acme");
    EXPECT_FALSE(sheet->findChild<QWidget*>("teamJoinButton"));
    // The account was read again: its credits now come from the pool.
    EXPECT_EQ(poolName(s), "Acme");
    // Exactly one post is expected, so a click that sent the request twice would fail here.
    const auto accepted = hooks.requests("POST", "/api/teams/invites/accept");
    ASSERT_EQ(accepted.size(), 1u);

    // The spy counts only signals emitted after it is built, so it has to come before the click.
    // The count is read without waiting: the button must finish the dialog within the click.
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    sheet->findChild<FormButton*>("teamDoneButton")->click();
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(TeamJoinTest, RefusalsShowTheirSentenceAndAllowAnotherTry) {
    AppState& s = signedInState();
    const struct {
        const char* name;
        int status;
        const char* body;
        const char* shown;
    } cases[] = {
        {"unknown invite", 0, nullptr, "This invite link is invalid or has expired."},
        {"already in a team", 409, R"({"message": "User is Already in a team"})",
         "You're already in a team. Leave it before joining another."},
        {"another conflict", 409, R"({"message": "The team is <b>full</b>"})", "The team is <b>full</b>"},
        {"no team in the reply", 200, R"({"data": {}})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A status of 0 queues no reply, so the fixture answers the unknown token itself.
        if (c.status)
            hooks.respondNext("POST", "/api/teams/invites/accept", c.status, c.body);
        auto sheet = sheetFor(s, "no-such-invite");
        sheet->join();
        ASSERT_TRUE(settled(*sheet));
        EXPECT_FALSE(sheet->joined());
        ASSERT_TRUE(sheet->errorMessage());
        // A null sentence means only the start of the message is fixed, as the rest is decoder
        // detail.
        if (c.shown)
            EXPECT_EQ(*sheet->errorMessage(), c.shown);
        else
            EXPECT_TRUE(sheet->errorMessage()->startsWith("Failed to decode response"));
        auto* error = sheet->findChild<QWidget*>("teamJoinError");
        ASSERT_TRUE(error);
        EXPECT_TRUE(texts(error).contains(*sheet->errorMessage()));
        // Server text can reach this label unchanged, as the "<b>full</b>" case shows. Plain text
        // format keeps such tags visible as characters instead of rendering them.
        for (QLabel* label : error->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }

    // A later attempt first clears the line, then joins.
    auto sheet = sheetFor(s, "late");
    // This first attempt fails because "late" is not on offer until after it has settled.
    sheet->join();
    ASSERT_TRUE(settled(*sheet));
    ASSERT_TRUE(sheet->errorMessage());
    offerInvite("late", "Late Team");
    // Holding the reply back leaves time to look at the sheet in mid-join. The checks after join()
    // do not wait, so the old error must be gone and the button loading by the time join()
    // returns.
    hooks.delayNext("POST", "/api/teams/invites/accept", 300);
    sheet->join();
    EXPECT_TRUE(sheet->isJoining());
    EXPECT_FALSE(sheet->errorMessage());
    EXPECT_FALSE(sheet->findChild<QWidget*>("teamJoinError"));
    EXPECT_TRUE(sheet->findChild<FormButton*>("teamJoinButton")->isLoading());
    ASSERT_TRUE(settled(*sheet));
    EXPECT_EQ(sheet->joined()->name, "Late Team");
}

// The numeric id 7 is kept as the text "7", and the missing name becomes "your team", which also
// has to read well inside the title.
TEST_F(TeamJoinTest, AReplyWithOnlyAnIdJoinsYourTeam) {
    AppState& s = signedInState();
    hooks.respondNext("POST", "/api/teams/invites/accept", 200, R"({"data": {"team": {"id": 7}}})");
    auto sheet = sheetFor(s, "tok");
    sheet->join();
    ASSERT_TRUE(settled(*sheet));
    ASSERT_TRUE(sheet->joined());
    EXPECT_EQ(*sheet->joined(), (TeamSummary{"7", "your team"}));
    EXPECT_EQ(text(*sheet, "teamJoinedTitle"), "You joined your team");
    // The token goes as the link gave it, untrimmed.
    auto tokenSheet = sheetFor(s, " spaced token ");
    tokenSheet->join();
    ASSERT_TRUE(settled(*tokenSheet));
    const auto sent = hooks.requests("POST", "/api/teams/invites/accept");
    ASSERT_FALSE(sent.empty());
    // The first sheet posted to the same path, so the last request is the one to read. A request
    // without a body falls back to "{}" and fails the comparison rather than the parse.
    EXPECT_EQ(nlohmann::json::parse(sent.back().value("body", "{}")).value("token", ""), " spaced token ");
}

TEST_F(TeamJoinTest, ClosingTheSheetWhileJoiningStillReloadsTheAccount) {
    offerInvite("inv-bg", "Background");
    AppState& s = signedInState();
    hooks.delayNext("POST", "/api/teams/invites/accept", 500);
    auto sheet = sheetFor(s, "inv-bg");
    sheet->join();
    // Destroys the sheet while its reply is still held back. The join must therefore not depend on
    // the sheet, and the pool name is read as soon as the count reaches zero, so the count may
    // only drop after the account was reloaded.
    sheet.reset();
    EXPECT_TRUE(waitFor([&] { return TeamJoinSheet::runningJoins() == 0; }));
    EXPECT_EQ(poolName(s), "Background");
}

class TeamDashboardTest : public DashboardTest {};

TEST_F(TeamDashboardTest, TheDashboardOpensUsageAndTheInviteSheet) {
    AppState& s = signedInState();
    DashboardView& d = showDashboard(s);
    addSettingsWindow(d.parts());
    addUsageAndCodeSettings(d.parts());
    EXPECT_EQ(d.assemble(), QStringList());
    EXPECT_TRUE(d.parts().settingsPage(SettingsPageId::code));

    d.setSheetRaised(DashboardSheet::usage, true);
    auto* usageSheet = d.findChild<UsageView*>();
    ASSERT_TRUE(usageSheet);
    EXPECT_TRUE(waitFor([&] { return !usageSheet->isLoading(); }));
    usageSheet->reject();
    EXPECT_TRUE(waitFor([&] { return !d.isSheetRaised(DashboardSheet::usage); }));

    DeepLink link;
    link.kind = DeepLink::Kind::teamInvite;
    link.text = "inv-link";
    d.route(link);
    TeamJoinSheet* invite = nullptr;
    // The sheet is looked up repeatedly, since routing may open it after route() has returned. The
    // lambda also stores the pointer for the checks that follow.
    ASSERT_TRUE(waitFor([&] { return (invite = d.findChild<TeamJoinSheet*>()) != nullptr; }));
    EXPECT_EQ(invite->token(), "inv-link");
    invite->reject();
    EXPECT_TRUE(waitFor([&] { return !d.pendingInvite(); }));
}

TEST_F(TeamJoinTest, Screenshots) {
    AppFonts::registerBundledFonts();
    AppState& s = signedInState();
    for (const bool dark : {false, true}) {
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);
        // Each pass needs a token not offered before, because the first join must fail for the
        // error picture and only the second, after offerInvite, may succeed.
        const std::string token = dark ? "shot-dark" : "shot-light";
        // The pass before this one ended with a joined team, so the team is taken away again.
        setTeam(nullptr);
        auto sheet = sheetFor(s, QString::fromStdString(token));
        shoot(*sheet, "team-join-invited", dark);
        sheet->join();
        ASSERT_TRUE(settled(*sheet));
        shoot(*sheet, "team-join-error", dark);
        offerInvite(token, "Acme");
        sheet->join();
        ASSERT_TRUE(settled(*sheet));
        ASSERT_TRUE(sheet->joined());
        shoot(*sheet, "team-join-joined", dark);
    }
}

} // namespace
} // namespace quorlai::test
