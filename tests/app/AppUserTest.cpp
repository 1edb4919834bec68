/*
 * Checks what an AppUser derives from its name, its subscription and its credits, without any
 * network. Small builders make partly filled records, where an empty optional stands for a field
 * the service left out, and user() joins them into one AppUser. The label and credit tests then
 * walk tables of named cases, while the last test checks initials, conversion from a reply and
 * team membership directly.
 */
#include "app/AppUser.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

// Active unless a case says otherwise, so plan("pro") alone is a running subscription; a case for
// an ended one must pass false.
SubscriptionResponse plan(std::optional<QString> name, std::optional<bool> active = true,
                          std::optional<QString> status = std::nullopt) {
    SubscriptionResponse s;
    s.plan = std::move(name);
    s.active = active;
    s.status = std::move(status);
    return s;
}

CreditsResponse credits(std::optional<double> total, std::optional<double> used,
                        std::optional<TeamCredits> team = std::nullopt) {
    return CreditsResponse{total, used, std::move(team)};
}

TeamCredits team(std::optional<double> cap, std::optional<double> used) {
    TeamCredits t;
    t.name = QStringLiteral("Lab");
    t.monthlyCreditCap = cap;
    t.usedThisPeriod = used;
    return t;
}

AppUser user(std::optional<SubscriptionResponse> s, std::optional<CreditsResponse> c, QString name = "Ada") {
    AppUser u;
    u.name = std::move(name);
    u.subscription = std::move(s);
    u.credits = std::move(c);
    return u;
}

TEST(AppUserTest, PlanLabel) {
    struct Case {
        const char* name;
        AppUser user;
        QString label;
    };
    // A credit pool gives the label "Team" only when no active plan outranks it. With the same
    // pool, pro with active false and status "canceled" reads "Team", while active false and
    // status "active" still reads "Pro": either sign of activity is enough.
    const std::vector<Case> cases{
        {"active pro", user(plan("pro"), {}), "Pro"},
        {"two words", user(plan("pro plus"), {}), "Pro Plus"},
        {"team plan", user(plan("team", false), {}), "Team"},
        {"no plan with pool", user({}, credits(10, 0, team(50, 0))), "Team"},
        {"inactive pro with pool", user(plan("pro", false, "canceled"), credits(10, 0, team(50, 0))), "Team"},
        {"active by status with pool", user(plan("pro", false, "active"), credits(10, 0, team(50, 0))),
         "Pro"},
        {"active record without plan", user(plan(std::nullopt), {}), "No Plan"},
        {"nothing", user({}, {}), "No Plan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.user.planLabel(), c.label);
    }
}

TEST(AppUserTest, RemainingCredits) {
    struct Case {
        const char* name;
        std::optional<CreditsResponse> credits;
        double remaining;
    };
    // An absent total counts as 10, so 4 used leaves 6. Overspending stops at zero: 100 - 120
    // gives 0, not -20. A capped pool limits the result to the smaller remainder, here 50 - 45 = 5
    // against 100 - 30 = 70; without a cap the pool is ignored.
    const std::vector<Case> cases{
        {"no record", std::nullopt, 10.0},
        {"total absent", credits(std::nullopt, 4), 6.0},
        {"overspent", credits(100, 120), 0.0},
        {"pool is smaller", credits(100, 30, team(50, 45)), 5.0},
        {"pool without cap", credits(100, 30, team(std::nullopt, 45)), 70.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(user({}, c.credits).remainingCredits(), c.remaining);
    }
}

TEST(AppUserTest, InitialsAndNames) {
    EXPECT_EQ(user({}, {}, "ada lovelace").initials(), "AL");
    EXPECT_EQ(user({}, {}, "  ada  ").initials(), "A");
    // Two letters at most, taken from the first two words rather than the first and last.
    EXPECT_EQ(user({}, {}, "ada king lovelace").initials(), "AK");
    EXPECT_EQ(user({}, {}, "").initials(), "");

    UserResponse reply;
    reply.id = "7";
    reply.firstName = "Ada";
    EXPECT_EQ(AppUser::fromResponse(reply, {}, {}).name, "Ada");
    // The reply says nothing about verification, and that counts as verified.
    EXPECT_TRUE(AppUser::fromResponse(reply, {}, {}).isEmailVerified);
    reply.firstName.reset();
    EXPECT_EQ(AppUser::fromResponse(reply, {}, {}).name, "");
    EXPECT_TRUE(user(plan("team"), {}).isTeamMember());
    EXPECT_FALSE(user(plan("pro"), {}).isTeamMember());
}

} // namespace
} // namespace quorlai
