/*
 * Checks the data side of the usage screens without a server: JSON text or hand-built values go
 * in, and the resulting rows, figures and sentences are compared. Replies are first folded into
 * sorted totals or pricing rows, then numbers become short text, bar heights and card figures.
 * Most tests walk a table of named cases, with the case traced so that a failure tells which row
 * broke. The last ones cover the team pool card and the wording of failed invites.
 */
#include "api/APIError.h"
#include "api/Decoding.h"
#include "api/TeamService.h"
#include "chat/ModelPricingRow.h"
#include "chat/UsageSummary.h"
#include "ui/kit/Credits.h"
#include "ui/settings/TeamPoolSummary.h"
#include "ui/settings/UsageBarChart.h"
#include "ui/settings/UsageFormat.h"
#include "ui/settings/UsageView.h"

#include <gtest/gtest.h>
#include <limits>

namespace quorlai {
namespace {

using Bucket = UsageSummary::Bucket;
using ModelTotal = UsageSummary::ModelTotal;

// A row's key is the first of date, week_start and month_start that is not null, and rows with the
// same key add up. An empty date still counts as present, so that row is dropped even though it
// has a week_start. A row with no token count stays in the list with 0.
TEST(UsageData, AggregateFoldsRowsIntoSortedPeriodsAndModels) {
    const struct {
        const char* name;
        const char* json;
        // Compared as a vector, so the order matters too: keys ascend, which for these dates is
        // calendar order.
        std::vector<Bucket> daily;
        // Missing and null models share one entry, 7 + 3 = 10 under "unknown", while an empty name
        // stays separate. Totals run from largest to smallest, and equal ones by name: b with 9,
        // then a and c with 5 each.
        std::vector<ModelTotal> byModel;
    } cases[] = {
        {"empty object", "{}", {}, {}},
        {"null lists", R"({"daily": null, "totalByModel": null})", {}, {}},
        {"same date adds up, numeric text included",
         R"({"daily": [{"date": "2024-05-01", "tokens": 100}, {"date": "2024-05-01", "tokens": "250"}]})",
         {{"2024-05-01", 350}},
         {}},
        {"an empty date is used as it is and skipped; week start alone is a key",
         R"({"daily": [{"date": "", "week_start": "2024-04-29", "tokens": 5}, {"week_start": "2024-04-22", "tokens": 3},
                       {"date": null, "week_start": null, "month_start": "2024-03-01"}]})",
         {{"2024-03-01", 0}, {"2024-04-22", 3}},
         {}},
        {"dates come out in calendar order",
         R"({"daily": [{"date": "2024-10-01", "tokens": 1}, {"date": "2024-09-30", "tokens": 2},
                       {"date": "2024-09-05", "tokens": 3}]})",
         {{"2024-09-05", 3}, {"2024-09-30", 2}, {"2024-10-01", 1}},
         {}},
        {"missing and null models are unknown; an empty model stays empty",
         R"({"totalByModel": [{"tokens": 7}, {"model": null, "tokens": 3}, {"model": "", "tokens": 1}]})",
         {},
         {{"unknown", 10}, {"", 1}}},
        {"largest first, ties by name",
         R"({"totalByModel": [{"model": "a", "tokens": 5}, {"model": "b", "tokens": 9}, {"model": "c", "tokens": 5}]})",
         {},
         {{"b", 9}, {"a", 5}, {"c", 5}}},
        {"figures that are not finite count as nothing",
         R"({"daily": [{"date": "d", "tokens": "inf"}, {"date": "d", "tokens": "nan"}, {"date": "d", "tokens": 4}]})",
         {{"d", 4}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UsageSummary summary = UsageSummary::aggregate(c.json);
        EXPECT_EQ(summary.daily, c.daily);
        EXPECT_EQ(summary.byModel, c.byModel);
    }
}

// Text has to be a number from end to end: a space on either side makes it 0, while exponent and
// hexadecimal forms are read, so "1e3" gives 1000 and "0x10" gives 16. Booleans and arrays count
// as 0, not as 1 or as their content. Nothing here throws.
TEST(UsageData, TokenValuesAreReadLeniently) {
    const struct {
        nlohmann::json value;
        double tokens;
    } cases[] = {
        {12, 12},          {"1e3", 1000},  {" 12", 0},         {"12 ", 0},   {"", 0},
        {"twelve", 0},     {true, 0},      {nlohmann::json::array({1}), 0}, {"0x10", 16},
        {12.5, 12.5},      {"-3", -3},
    };
    for (const auto& c : cases) {
        // dump() keeps the quotes, so text and plain numbers can be told apart in a failure
        // message.
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(flexibleNumber(c.value), c.tokens);
    }
}

// Lenient reading stops at token counts. A value of the wrong type in a key, a row or a list
// throws, and the good rows beside it are not returned. Null is different: a null list is merely
// empty.
TEST(UsageData, OneMalformedRowFailsTheWholeReply) {
    for (const char* json : {R"({"daily": [{"date": 20240501, "tokens": 1}]})",
                             R"({"daily": [{"date": "x"}, 3]})",
                             R"({"daily": {"date": "x"}})",
                             R"({"totalByModel": [{"model": 5}]})",
                             R"([1, 2])",
                             "not json"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(UsageSummary::aggregate(json), DecodingError);
    }
}

TEST(UsageData, PricingAcceptsABareListOrAModelsObject) {
    // An absent or null "models" means no rows, unlike the 5 further down, which is an error.
    for (const char* empty : {"[]", "{}", R"({"models": null})"}) {
        SCOPED_TRACE(empty);
        EXPECT_TRUE(ModelPricingRow::decodeList(empty).empty());
    }
    // Costs end up as text whatever they were: 0.5 becomes "0.5", 2 becomes "2", and "3 credits"
    // stays as it is. Missing fields become empty text and unknown keys such as "extra" are
    // ignored.
    const auto rows = ModelPricingRow::decodeList(
        R"({"models": [{"model": "m1", "inputCost": 0.5}, {"model": "m2", "provider": "p", "inputCost": 2,
                       "outputCost": "3 credits", "extra": true}]})");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (ModelPricingRow{"m1", "", "0.5", ""}));
    // The id joins model and provider with a hyphen, which stays even when the provider is empty.
    EXPECT_EQ(rows[0].id(), "m1-");
    EXPECT_EQ(rows[1], (ModelPricingRow{"m2", "p", "2", "3 credits"}));
    // A cost that is neither number nor text turns into empty text and does not fail the row.
    EXPECT_EQ(ModelPricingRow::decodeList(R"([{"model": "x", "inputCost": true}])").front().inputCost, "");

    for (const char* bad : {"42", R"([{"model": "x"}, 1])", R"({"models": 5})", "oops"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ModelPricingRow::decodeList(bad), DecodingError);
    }
}

TEST(UsageData, NumbersAreWrittenShortAndInTheCLocale) {
    const struct {
        double value;
        // The unit is chosen from the raw value, before rounding. So 999.6 has no unit and rounds
        // to "1000", and 999999 is still in thousands, where 999.999 rounds to "1000.0K". Below a
        // thousand no decimals are shown, and 12.5 gives "12".
        const char* tokens;
        // Credits are never shortened to K or M. They keep at most two decimals without trailing
        // zeros: 0.126 gives "0.13" and 12.5 stays "12.5". A value that is not finite shows a dash
        // in both formats.
        const char* credits;
    } cases[] = {
        {0, "0", "0"},           {999, "999", "999"},           {999.6, "1000", "999.6"},
        {1000, "1.0K", "1000"},  {1500, "1.5K", "1500"},         {999999, "1000.0K", "999999"},
        {2500000, "2.5M", "2500000"}, {12.5, "12", "12.5"},    {0.126, "0", "0.13"},
        {-4, "-4", "-4"},        {std::numeric_limits<double>::infinity(), "—", "—"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(usage::formatTokenCount(c.value), c.tokens);
        EXPECT_EQ(formatCreditAmount(c.value), c.credits);
    }
}

TEST(UsageData, ChartDrawsTheLastBarsScaledToTheHighest) {
    std::vector<Bucket> twenty;
    for (int day = 1; day <= 20; ++day)
        twenty.push_back({QStringLiteral("2024-05-%1").arg(day, 2, 10, QLatin1Char('0')), double(day)});
    // With 20 days and room for 14, the first 6 are dropped, so the bars start at day 7. A limit
    // of 0 gives no bars, not all of them.
    const auto visible = UsageBarChart::visibleBuckets(twenty, 14);
    // Stops the test here on a wrong size, because front() and back() are undefined on an empty
    // vector.
    ASSERT_EQ(visible.size(), 14u);
    EXPECT_EQ(visible.front().key, "2024-05-07");
    EXPECT_EQ(visible.back().key, "2024-05-20");
    EXPECT_TRUE(UsageBarChart::visibleBuckets(twenty, 0).empty());

    const struct {
        const char* name;
        std::vector<Bucket> buckets;
        // Heights run from a floor of 2 to 100 for the largest finite count. With 100 and 1 the
        // small bar would be 1 high and is raised to 2. Infinity must be left out when the largest
        // is picked, or the 50 beside it would not reach 100. With all counts at zero there is
        // nothing to divide by, and the floor applies.
        std::vector<qreal> heights;
    } cases[] = {
        {"one bucket fills the chart", {{"a", 500}}, {100}},
        {"all zero stay at the minimum", {{"a", 0}, {"b", 0}}, {2, 2}},
        {"a small share is raised to the minimum", {{"a", 100}, {"b", 1}}, {100, 2}},
        {"a negative count draws the minimum", {{"a", -5}, {"b", 10}}, {2, 100}},
        {"a count that is not finite draws the minimum",
         {{"a", std::numeric_limits<double>::infinity()}, {"b", 50}},
         {2, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsageBarChart::barHeights(c.buckets), c.heights);
    }

    // With a single bucket the first and last labels name the same day.
    UsageBarChart one({{"2024-05-01", 1500}}, 14);
    EXPECT_EQ(one.firstLabel(), "2024-05-01");
    EXPECT_EQ(one.lastLabel(), "2024-05-01");
    EXPECT_EQ(UsageBarChart::helpText({"2024-05-01", 1500}), "2024-05-01: 1.5K tokens");
    EXPECT_EQ(one.accessibleName(), "Tokens per day");
}

TEST(UsageData, CreditsCardFigures) {
    // The team is only created when one of its figures is given, so the cases with two arguments
    // describe an account without a team.
    const auto credits = [](std::optional<double> total, std::optional<double> used,
                            std::optional<double> cap = std::nullopt,
                            std::optional<double> capUsed = std::nullopt) {
        CreditsResponse c;
        c.totalCredits = total;
        c.usedCredits = used;
        if (cap || capUsed) {
            c.team = TeamCredits{};
            c.team->monthlyCreditCap = cap;
            c.team->usedThisPeriod = capUsed;
        }
        return c;
    };
    const struct {
        const char* name;
        CreditsResponse credits;
        // The share left, (total - used) / total, held between 0 and 1. A team with a cap replaces
        // the account's figures: (500 - 100) / 500 = 0.8. Without a cap the account counts: (100 -
        // 94) / 100 = 0.06. Overspending, 150 of 100, gives 0, and a use of -20 would give 1.2 but
        // stops at 1. A total of zero gives 0 without dividing.
        double progress;
        // Names the same total the bar is measured against, so both must switch between pool and
        // account together.
        const char* cycle;
    } cases[] = {
        {"no total counts 10", credits({}, 5), 0.5, "remaining of 10 this cycle"},
        {"zero total shows nothing left", credits(0, 5), 0, "remaining of 0 this cycle"},
        {"overspent is empty", credits(100, 150), 0, "remaining of 100 this cycle"},
        // The bar shows what is left, as the figure above it does.
        {"fraction left", credits(200, 50), 0.75, "remaining of 200 this cycle"},
        {"negative use stays inside the bar", credits(100, -20), 1, "remaining of 100 this cycle"},
        {"a team counts its pool", credits(100, 94, 500, 100), 0.8, "remaining of 500 this cycle"},
        {"a team without a cap counts the account", credits(100, 94, {}, 3), 0.06,
         "remaining of 100 this cycle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares with a small tolerance, as fractions like 0.06 have no exact binary form.
        EXPECT_DOUBLE_EQ(UsageView::creditProgress(c.credits), c.progress);
        EXPECT_EQ(UsageView::cycleText(c.credits), c.cycle);
    }
}

TEST(TeamPool, CardFigures) {
    const auto team = [](std::optional<QString> name, std::optional<double> cap, std::optional<double> used) {
        TeamCredits t;
        t.name = std::move(name);
        t.monthlyCreditCap = cap;
        t.usedThisPeriod = used;
        return t;
    };
    const struct {
        const char* name;
        TeamCredits team;
        // The name is added only when there is one; a missing and an empty name both leave the
        // plain title.
        const char* title;
        // Without a cap there are no figures at all, even if use is known. Missing use is written
        // as 0.
        std::optional<QString> figures;
        // Reached means use is at or above the cap, so 0 of 0 counts as reached. A pool without a
        // cap is not reached, here with 40 used.
        bool reached;
    } cases[] = {
        {"named, used up", team("Acme", 100, 100), "Team pool · Acme", "100 of 100", true},
        {"no use yet", team({}, 100, {}), "Team pool", "0 of 100", false},
        {"a cap of nothing", team("", 0, {}), "Team pool", "0 of 0", true},
        {"part used", team("Acme", 100, 12.5), "Team pool · Acme", "12.5 of 100", false},
        {"no cap", team("Acme", {}, 40), "Team pool · Acme", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TeamPoolSummary::titleText(c.team), c.title);
        EXPECT_EQ(TeamPoolSummary::capText(c.team), c.figures);
        EXPECT_EQ(TeamPoolSummary::isCapReached(c.team), c.reached);
    }
    EXPECT_EQ(TeamPoolSummary::teamsURL("https://quorlai.example"), QUrl("https://quorlai.example/teams"));
    EXPECT_EQ(TeamPoolSummary::teamsURL("not a web address"), std::nullopt);
    // This text does begin with a scheme, so parsing as a URL is not enough: the base address is
    // turned down and no link is made.
    EXPECT_EQ(TeamPoolSummary::teamsURL("javascript:alert(1)//"), std::nullopt);
}

// A 404 gets a fixed sentence in place of the server's own. A 409 does so only when its message
// contains "already" in upper or lower case; otherwise the server's words are shown, as for the
// 403. Errors without a server message have their own texts.
TEST(Team, AcceptFailuresReadAsSentences) {
    const struct {
        const char* name;
        APIError error;
        const char* text;
    } cases[] = {
        {"unknown invite", APIError::serverError(404, "Invite not found"), "This invite link is invalid or has expired."},
        {"already in a team, any case", APIError::serverError(409, "ALREADY a member"),
         "You're already in a team. Leave it before joining another."},
        {"another conflict", APIError::serverError(409, "Team is full"), "Team is full"},
        {"another refusal", APIError::serverError(403, "Invites are closed"), "Invites are closed"},
        {"transport", APIError::networkError("Connection refused"), "Network error: Connection refused"},
        {"signed out", APIError::unauthorized(), "Unauthorized. Please log in again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TeamService::errorMessage(c.error), c.text);
    }
    EXPECT_EQ(TeamSummary::fromJson({{"id", 7}}), (TeamSummary{"7", "your team"}));
    // A numeric name is written out as text rather than replaced by the default name.
    EXPECT_EQ(TeamSummary::fromJson({{"id", "t"}, {"name", 3.5}}), (TeamSummary{"t", "3.5"}));
}

} // namespace
} // namespace quorlai
