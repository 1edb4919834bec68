/*
 * Checks, without a server, how account replies are decoded from JSON and how the values are then
 * turned into text and decisions for the user. The decoding tests separate strict fields, where a
 * wrong type throws DecodingError, from lenient ones, which fall back to absent or zero. Later
 * tests build previews, users and names directly and check summary lines, address confirmation,
 * credit formatting and name rules. Most tables pair an input with its expected result and put the
 * input in the failure trace. Text comparisons are also tried with two encodings of the same
 * accented letter.
 */
#include "api/AccountDataEnvelope.h"
#include "api/DeletionPreview.h"
#include "api/LenientDecoding.h"
#include "api/MessageResponse.h"
#include "api/ProfileNames.h"
#include "api/UserResponse.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>

using namespace quorlai;
using nlohmann::json;

// GoogleTest finds this printer by argument-dependent lookup, which for QString searches the
// global namespace. Inside the unnamed namespace below it would not be found, and failures would
// not show readable text.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The same visible letter as one code point and as a plain e followed by a combining accent. They
// are canonically equivalent, but a plain unit-by-unit comparison calls them different.
const QString eAcute = QStringLiteral("\u00e9");
const QString eCombining = QStringLiteral("e\u0301");

// An object with "value" set to `value`, or without it when `value` is absent.
json withValue(const std::optional<json>& value) {
    // A default json value is null, so without this the absent case would test a null instead of
    // an object that lacks the key.
    json object = json::object();
    if (value)
        object["value"] = *value;
    return object;
}

// Keeps an absent value apart from a JSON null in traces: the first prints as missing, the second
// as null.
std::string describe(const std::optional<json>& value) {
    return value ? value->dump() : "missing";
}

// Builds a valid user and lets `extra` replace or add keys, so a test can spoil one field and keep
// the rest valid. It can't remove a key; a user without an email has to be written out by hand.
json user(json extra = json::object()) {
    json object = {{"id", 1}, {"email", "ada@example.com"}};
    object.update(extra);
    return object;
}

} // namespace

// ---- Field readers ----

TEST(AccountDecoding, StrictReadersKeepJsonTypesApart) {
    // A number is never a boolean and a string never a number; whole floats are integers.
    EXPECT_EQ(decode::asInt64(json(5.0)), 5);
    EXPECT_EQ(decode::asInt64(json(-5.0)), -5);
    // A fraction is refused here, not cut off; cutting off to 5 is left to lenientCount.
    EXPECT_EQ(decode::asInt64(json(5.9)), std::nullopt);
    EXPECT_EQ(decode::asInt64(json(std::numeric_limits<qint64>::min())), std::numeric_limits<qint64>::min());
    // 2^63 is one more than the largest qint64. It must be refused both as an unsigned integer
    // and, on the next line, as a double, where a plain cast would be undefined behaviour.
    EXPECT_EQ(decode::asInt64(json(std::uint64_t(1) << 63)), std::nullopt);
    EXPECT_EQ(decode::asInt64(json(9223372036854775808.0)), std::nullopt);
    EXPECT_EQ(decode::asInt64(json(true)), std::nullopt);
    EXPECT_EQ(decode::asInt64(json("5")), std::nullopt);
    EXPECT_EQ(decode::asDouble(json(7)), 7.0);
    EXPECT_EQ(decode::asDouble(json(false)), std::nullopt);
    EXPECT_EQ(decode::asBool(json(1)), std::nullopt);
    EXPECT_EQ(decode::asText(json(1)), std::nullopt);

    // The optional readers allow a missing value, not a wrong one: a null gives nullopt, while
    // another JSON type throws.
    EXPECT_THROW(decode::optionalBool(withValue(json(1)), "value"), DecodingError);
    EXPECT_THROW(decode::optionalInt64(withValue(json(true)), "value"), DecodingError);
    EXPECT_THROW(decode::optionalDouble(withValue(json("1")), "value"), DecodingError);
    EXPECT_EQ(decode::optionalText(withValue(json(nullptr)), "value"), std::nullopt);
    // Looking up a field in something that is not an object is an error, not a missing field.
    EXPECT_THROW(decode::field(json::array(), "value"), DecodingError);
}

TEST(AccountDecoding, LenientReadersFallBackByTheirOwnRules) {
    // One input with the result of four readers. The integer and number readers give nullopt for
    // what they can't read; count and amount give 0 instead.
    struct Case {
        std::optional<json> value;
        std::optional<qint64> integer;
        std::optional<double> number;
        qint64 count;
        double amount;
    };
    const std::optional<qint64> noInt;
    const std::optional<double> noNumber;
    // Counts cut JSON numbers off towards zero, so 5.9 gives 5 and -3.9 gives -3. Text is
    // stricter: it must be a whole integer, so "5.0" counts as 0 although its amount is 5.0.
    // Spaces around the digits or letters after them make text unreadable for all four readers.
    const Case cases[] = {
        {json(5), 5, 5.0, 5, 5.0},
        {json(5.0), 5, 5.0, 5, 5.0},
        {json(5.9), noInt, 5.9, 5, 5.9},
        {json(-3.9), noInt, -3.9, -3, -3.9},
        {json("5"), 5, 5.0, 5, 5.0},
        {json("+5"), 5, 5.0, 5, 5.0},
        {json("-5"), -5, -5.0, -5, -5.0},
        {json(" 5"), noInt, noNumber, 0, 0.0},
        {json("5 "), noInt, noNumber, 0, 0.0},
        {json("5.0"), noInt, 5.0, 0, 5.0},
        {json("7.25"), noInt, 7.25, 0, 7.25},
        {json("1e2"), noInt, 100.0, 0, 100.0},
        {json("\t7"), noInt, noNumber, 0, 0.0},
        {json("12.5abc"), noInt, noNumber, 0, 0.0},
        {json(""), noInt, noNumber, 0, 0.0},
        {json("+"), noInt, noNumber, 0, 0.0},
        {json("five"), noInt, noNumber, 0, 0.0},
        {json("99999999999999999999"), noInt, 1e20, 0, 1e20},
        {json(true), noInt, noNumber, 0, 0.0},
        {json::array({5}), noInt, noNumber, 0, 0.0},
        {json::object({{"n", 5}}), noInt, noNumber, 0, 0.0},
        {json(nullptr), noInt, noNumber, 0, 0.0},
        {std::nullopt, noInt, noNumber, 0, 0.0},
        // Beyond the 64-bit range a count is unreadable rather than undefined.
        {json(1e19), noInt, 1e19, 0, 1e19},
        {json(-1e19), noInt, -1e19, 0, -1e19},
        {json(std::uint64_t(1) << 63), noInt, 9223372036854775808.0, 0, 9223372036854775808.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.value));
        const json object = withValue(c.value);
        EXPECT_EQ(decode::lenientInteger(object, "value"), c.integer);
        EXPECT_EQ(decode::lenientNumber(object, "value"), c.number);
        EXPECT_EQ(decode::lenientCount(object, "value"), c.count);
        EXPECT_EQ(decode::lenientAmount(object, "value"), c.amount);
    }
    EXPECT_TRUE(std::isinf(decode::lenientAmount(withValue(json("inf")), "value")));
    // NaN is not equal to itself, so this case can't go in the table, which compares with
    // EXPECT_EQ. The readers let infinity and NaN through as text, so code that uses an amount may
    // meet them.
    EXPECT_TRUE(std::isnan(*decode::lenientNumber(withValue(json("nan")), "value")));
}

// ---- Authentication replies ----

TEST(AccountDecoding, UserIdIsAnIntegerOrText) {
    struct Case {
        std::optional<json> id;
        std::optional<QString> expected; // absent: the user fails
    };
    // Integers become decimal text, and a whole float such as 42.0 gives "42", not "42.0". The
    // empty id is an accepted value: its expected entry holds an empty QString, which is not the
    // same as an absent entry. Numbers that don't fit in qint64 fail like any other wrong type.
    const Case cases[] = {
        {json(42), QStringLiteral("42")},
        {json(-7), QStringLiteral("-7")},
        {json(42.0), QStringLiteral("42")},
        {json("abc-1"), QStringLiteral("abc-1")},
        {json(""), QString()},
        {json("42"), QStringLiteral("42")},
        {json(4.5), std::nullopt},
        {json(true), std::nullopt},
        {json(nullptr), std::nullopt},
        {std::nullopt, std::nullopt},
        {json::array({1}), std::nullopt},
        {json::object(), std::nullopt},
        {json(std::uint64_t(1) << 63), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.id));
        json object = {{"email", "ada@example.com"}};
        if (c.id)
            object["id"] = *c.id;
        if (c.expected) {
            EXPECT_EQ(UserResponse::fromJson(object).id, *c.expected);
            continue;
        }
        // The text is checked as well as the type, because a DecodingError about another field
        // would otherwise pass for the id error.
        try {
            UserResponse::fromJson(object);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.description(), "User ID is not an Int or String");
        }
    }
}

TEST(AccountDecoding, UserFieldsAreStrict) {
    const UserResponse minimal = UserResponse::fromJson(user());
    EXPECT_EQ(minimal.email, "ada@example.com");
    EXPECT_FALSE(minimal.name || minimal.firstName || minimal.lastName || minimal.verified);

    // Unknown keys are ignored and a null name counts as absent. A `verified` of false must stay
    // distinct from a missing one, which the minimal user above leaves unset.
    const UserResponse full = UserResponse::fromJson(user({{"name", "Ada Lovelace"},
                                                           {"firstName", "Ada"},
                                                           {"lastName", nullptr},
                                                           {"verified", false},
                                                           {"unknown", 1}}));
    EXPECT_EQ(full.name, "Ada Lovelace");
    EXPECT_EQ(full.firstName, "Ada");
    EXPECT_EQ(full.lastName, std::nullopt);
    EXPECT_EQ(full.verified, false);

    // Each entry spoils one thing: the email is missing, null or a number, an optional field has
    // the wrong type, or the whole value is not an object. One bad optional field is enough to
    // fail the user.
    const json failing[] = {
        json{{"id", 1}},
        user({{"email", nullptr}}),
        user({{"email", 5}}),
        user({{"name", 5}}),
        user({{"firstName", false}}),
        user({{"lastName", json::array()}}),
        user({{"verified", "true"}}),
        user({{"verified", 1}}),
        json::array({user()}),
        json("user"),
    };
    for (const json& object : failing) {
        SCOPED_TRACE(object.dump());
        EXPECT_THROW(UserResponse::fromJson(object), DecodingError);
    }
}

TEST(AccountDecoding, LoginAndMessageRepliesFailOnWrongTypes) {
    const LoginResponse empty = LoginResponse::fromJson(json::object());
    EXPECT_FALSE(empty.message || empty.user);
    const LoginResponse login = LoginResponse::fromJson({{"message", "Welcome"}, {"user", user()}});
    EXPECT_EQ(login.message, "Welcome");
    ASSERT_TRUE(login.user);
    EXPECT_EQ(login.user->id, "1");
    EXPECT_FALSE(LoginResponse::fromJson({{"user", nullptr}}).user);
    EXPECT_THROW(LoginResponse::fromJson({{"message", 1}}), DecodingError);
    // A user that can't be decoded fails the whole reply. Only a null or missing user leaves the
    // field empty.
    EXPECT_THROW(LoginResponse::fromJson({{"user", json{{"id", 1}}}}), DecodingError);
    EXPECT_THROW(LoginResponse::fromJson({{"user", "ada"}}), DecodingError);

    // A success flag of false is still a decoded reply; the caller decides what it means.
    const MessageResponse refused =
        MessageResponse::fromJson({{"success", false}, {"message", "Wrong code"}});
    EXPECT_EQ(refused.success, false);
    EXPECT_EQ(refused.message, "Wrong code");
    const MessageResponse blank = MessageResponse::fromJson(json::object());
    EXPECT_FALSE(blank.message || blank.success);
    EXPECT_THROW(MessageResponse::fromJson({{"success", "false"}}), DecodingError);
    EXPECT_THROW(MessageResponse::fromJson({{"message", json::object()}}), DecodingError);
    EXPECT_THROW(MessageResponse::fromJson(json::array()), DecodingError);
}

TEST(AccountDecoding, CurrentUserCreditsAreLenientOnceAnObject) {
    EXPECT_FALSE(MeResponse::fromJson({{"user", nullptr}}).user);
    EXPECT_THROW(MeResponse::fromJson({{"user", json{{"email", "a@b"}}}}), DecodingError);
    // Credits must be an object if they are sent with a value. Leniency starts only with the
    // fields inside it.
    EXPECT_THROW(MeResponse::fromJson({{"credits", "lots"}}), DecodingError);
    EXPECT_THROW(MeResponse::fromJson({{"credits", json::array()}}), DecodingError);

    const MeResponse me = MeResponse::fromJson(json::parse(R"({
        "user": {"id": "u-1", "email": "ada@example.com"},
        "credits": {"totalCredits": "100", "usedCredits": "12.5",
                    "team": {"id": "+17", "name": 5, "monthlyCreditCap": "1e3", "usedThisPeriod": 7}}
    })"));
    ASSERT_TRUE(me.user && me.credits);
    EXPECT_EQ(me.user->id, "u-1");
    // The total accepts JSON numbers only, so the text "100" is dropped, while the used amount
    // also reads text and gives 12.5.
    EXPECT_EQ(me.credits->totalCredits, std::nullopt);
    EXPECT_EQ(me.credits->usedCredits, 12.5);
    ASSERT_TRUE(me.credits->team);
    // The team id goes through the integer reader ("+17" gives 17) and the cap through the number
    // reader ("1e3" gives 1000). The numeric name is dropped without losing the team.
    EXPECT_EQ(*me.credits->team, (TeamCredits{17, std::nullopt, 1000.0, 7.0}));

    const CreditsResponse numbers = CreditsResponse::fromJson({{"totalCredits", 100}, {"usedCredits", 2.5}});
    EXPECT_EQ(numbers.totalCredits, 100.0);
    EXPECT_EQ(numbers.usedCredits, 2.5);
    EXPECT_FALSE(numbers.team);

    // Nothing in these objects can be read, yet decoding must not throw; each bad field only ends
    // up absent.
    const json unreadable[] = {
        {{"totalCredits", true}, {"usedCredits", " 12.5"}, {"team", "Acme"}},
        {{"totalCredits", "abc"}, {"usedCredits", "12.5abc"}, {"team", json::array({1})}},
        {{"totalCredits", nullptr}, {"usedCredits", false}, {"team", 3}},
    };
    for (const json& object : unreadable) {
        SCOPED_TRACE(object.dump());
        const CreditsResponse credits = CreditsResponse::fromJson(object);
        EXPECT_FALSE(credits.totalCredits || credits.usedCredits || credits.team);
    }
    // The rest of the credits survives an unreadable team.
    EXPECT_EQ(CreditsResponse::fromJson({{"usedCredits", 3}, {"team", "Acme"}}).usedCredits, 3.0);
}

TEST(AccountDecoding, TeamCreditsEquality) {
    const TeamCredits acme{17, QStringLiteral("Acme"), 100.0, 2.5};
    EXPECT_EQ(acme, (TeamCredits{17, QStringLiteral("Acme"), 100.0, 2.5}));
    EXPECT_NE(acme, (TeamCredits{17, std::nullopt, 100.0, 2.5}));
    EXPECT_NE(acme, (TeamCredits{std::nullopt, QStringLiteral("Acme"), 100.0, 2.5}));
    EXPECT_NE(acme, (TeamCredits{17, QStringLiteral("Acme"), std::nullopt, 2.5}));
    EXPECT_NE(acme, (TeamCredits{17, QStringLiteral("Acme"), 100.0, 2.6}));
    // Names are compared by canonical equivalence, so both spellings of the accented letter are
    // the same team.
    EXPECT_EQ((TeamCredits{1, "Caf" + eAcute, {}, {}}), (TeamCredits{1, "Caf" + eCombining, {}, {}}));
    // A NaN cap makes a value unequal even to itself, as with plain doubles. Code that uses this
    // comparison to detect changes would then see a change every time.
    const TeamCredits unknown{1, {}, std::nan(""), {}};
    EXPECT_NE(unknown, unknown);
}

TEST(AccountDecoding, AccountEnvelopesRequireTheirContent) {
    using UserEnvelope = AccountDataEnvelope<ProfileUpdatePayload>;
    const auto envelope = UserEnvelope::fromJson({{"data", {{"user", user({{"firstName", "Ada"}})}}}});
    EXPECT_EQ(envelope.data.user.firstName, "Ada");

    // The envelope is strict on each level: `data` must be an object, it must hold a user, and
    // that user must decode by itself. Nothing falls back to an empty payload.
    const json failing[] = {
        json::object(),
        {{"data", nullptr}},
        {{"data", json::object()}},
        {{"data", {{"user", nullptr}}}},
        {{"data", {{"user", {{"id", 1}}}}}},
        {{"data", "user"}},
        json::array(),
    };
    for (const json& object : failing) {
        SCOPED_TRACE(object.dump());
        EXPECT_THROW(UserEnvelope::fromJson(object), DecodingError);
    }
    // Counts alone are not a preview, since the email is required.
    EXPECT_THROW(AccountDataEnvelope<DeletionPreview>::fromJson({{"data", {{"conversations", 1}}}}),
                 DecodingError);
}

// ---- Deletion preview ----

TEST(AccountDeletion, PreviewDecodesWithFallbacks) {
    // Only the email is strict here. Counts follow the lenient rules, so "5" and 5.9 both give 5,
    // while " 5", null and a missing key give 0.
    const DeletionPreview preview = DeletionPreview::fromJson(json::parse(R"({
        "email": "ada@example.com", "conversations": "5", "codingSessions": 5.9, "memories": "+5",
        "accessTokens": " 5", "githubAccounts": null, "remainingCredits": "7.25",
        "team": "Acme", "appleLinked": "yes", "blocked": {"code": "team_owner", "message": 3}
    })"));
    EXPECT_EQ(preview.id(), "ada@example.com");
    EXPECT_EQ(preview.conversations, 5);
    EXPECT_EQ(preview.codingSessions, 5);
    EXPECT_EQ(preview.memories, 5);
    EXPECT_EQ(preview.accessTokens, 0);
    EXPECT_EQ(preview.githubAccounts, 0);
    EXPECT_EQ(preview.cloudRuns, 0);
    EXPECT_EQ(preview.remainingCredits, 7.25);
    EXPECT_FALSE(preview.team);
    EXPECT_FALSE(preview.appleLinked);
    // The code is readable, but the numeric message drops the whole `blocked` object instead of
    // leaving it half filled.
    EXPECT_FALSE(preview.blocked);

    const DeletionPreview full = DeletionPreview::fromJson(json::parse(R"({
        "email": "ada@example.com", "team": {"name": "Acme", "role": null, "extra": 1},
        "appleLinked": true, "blocked": {"code": "team_owner"}
    })"));
    // A null role is only an absent role, and the extra key is ignored, so the team is kept. A
    // name of the wrong type, as tested below, drops the team.
    EXPECT_EQ(full.team, (DeletionPreview::Team{QStringLiteral("Acme"), std::nullopt}));
    EXPECT_TRUE(full.appleLinked);
    EXPECT_EQ(full.blocked, (DeletionPreview::Blocked{QStringLiteral("team_owner"), std::nullopt}));

    EXPECT_FALSE(DeletionPreview::fromJson({{"email", "a@b"}, {"team", {{"name", 5}}}}).team);
    EXPECT_THROW(DeletionPreview::fromJson({{"conversations", 1}}), DecodingError);
    EXPECT_THROW(DeletionPreview::fromJson({{"email", nullptr}}), DecodingError);
    EXPECT_THROW(DeletionPreview::fromJson({{"email", 1}}), DecodingError);
}

TEST(AccountDeletion, PreviewEqualityIsCanonical) {
    DeletionPreview a;
    a.email = "caf" + eAcute + "@example.com";
    a.team = DeletionPreview::Team{"Caf" + eAcute, QStringLiteral("member")};
    DeletionPreview b = a;
    b.email = "caf" + eCombining + "@example.com";
    b.team->name = "Caf" + eCombining;
    EXPECT_EQ(a, b);

    b.team->role = std::nullopt;
    EXPECT_NE(a, b);
    b = a;
    // An empty Blocked is still present, so it must differ from no Blocked at all.
    b.blocked = DeletionPreview::Blocked{};
    EXPECT_NE(a, b);
    b = a;
    b.memories = 1;
    EXPECT_NE(a, b);
    // The credits are compared as plain doubles, so NaN breaks equality with itself here too.
    a.remainingCredits = std::nan("");
    EXPECT_NE(a, a);
}

TEST(AccountDeletion, SummaryLinesFollowTheCounts) {
    // The warning follows the token line in both singular and plural.
    const QString tokensTail = QStringLiteral(" \u2014 apps and tools using them will stop working");

    DeletionPreview mixed;
    mixed.email = "ada@example.com";
    mixed.conversations = 1;
    mixed.memories = 3;
    mixed.accessTokens = 2;
    mixed.githubAccounts = 1;
    mixed.remainingCredits = 12.5;
    // Lines keep a fixed order and a count of zero has no line: coding sessions and cloud tasks
    // are unset here and don't appear. The sign-in line closes the list.
    EXPECT_EQ(
        deletionSummaryLines(mixed, formatCredits),
        (QStringList{"1 chat", "3 saved memories", "2 access tokens" + tokensTail,
                     "1 connected GitHub account", "12.50 remaining credits", "Your sign-in and profile"}));

    DeletionPreview ones;
    ones.conversations = ones.codingSessions = ones.memories = ones.accessTokens = ones.githubAccounts =
        ones.cloudRuns = 1;
    EXPECT_EQ(deletionSummaryLines(ones, formatCredits),
              (QStringList{"1 chat", "1 coding session", "1 saved memory", "1 access token" + tokensTail,
                           "1 connected GitHub account", "1 cloud task", "Your sign-in and profile"}));

    DeletionPreview many;
    many.conversations = 1234;
    many.codingSessions = many.memories = many.accessTokens = many.githubAccounts = many.cloudRuns = 2;
    // Counts are written without digit grouping, so 1234 stays "1234". Memory is the one noun
    // whose plural is not just an added s.
    EXPECT_EQ(
        deletionSummaryLines(many, formatCredits),
        (QStringList{"1234 chats", "2 coding sessions", "2 saved memories", "2 access tokens" + tokensTail,
                     "2 connected GitHub accounts", "2 cloud tasks", "Your sign-in and profile"}));

    DeletionPreview nothing;
    EXPECT_EQ(deletionSummaryLines(nothing, formatCredits), QStringList{"Your sign-in and profile"});
    DeletionPreview negative;
    // Negative counts and credits are left out like zeros, so no line such as "-2 chats" can reach
    // the user.
    negative.conversations = negative.cloudRuns = -2;
    negative.remainingCredits = -5;
    EXPECT_EQ(deletionSummaryLines(negative, formatCredits), QStringList{"Your sign-in and profile"});

    // The credit line uses the text function it is given.
    DeletionPreview credits;
    credits.remainingCredits = 12;
    EXPECT_EQ(deletionSummaryLines(credits, formatCredits).first(), "12 remaining credits");
    EXPECT_EQ(deletionSummaryLines(credits, [](double) { return QStringLiteral("twelve"); }).first(),
              "twelve remaining credits");
}

TEST(AccountDeletion, TeamLineOnlyForMembersAndAdmins) {
    using Team = DeletionPreview::Team;
    struct Case {
        std::optional<Team> team;
        std::optional<QString> line;
    };
    // The role must be exactly "member" or "admin" in lower case. An owner, an unknown spelling or
    // a missing role gets no line, and a missing team name falls back to "your team".
    const Case cases[] = {
        {Team{QStringLiteral("Acme"), QStringLiteral("member")}, QStringLiteral("Your membership of Acme")},
        {Team{std::nullopt, QStringLiteral("admin")}, QStringLiteral("Your membership of your team")},
        {Team{QStringLiteral("Acme"), QStringLiteral("owner")}, std::nullopt},
        {Team{QStringLiteral("Acme"), QStringLiteral("Member")}, std::nullopt},
        {Team{QStringLiteral("Acme"), std::nullopt}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.team && c.team->role ? c.team->role->toStdString() : "no role");
        DeletionPreview preview;
        preview.team = c.team;
        QStringList expected;
        if (c.line)
            expected.append(*c.line);
        // The sign-in line is expected for each case, so the team line has to come before it.
        expected.append("Your sign-in and profile");
        EXPECT_EQ(deletionSummaryLines(preview, formatCredits), expected);
    }
}

TEST(AccountDeletion, BlockedMessageNamesTheTeam) {
    const QString tail = QStringLiteral(", which still has other members. Remove them or cancel the team on "
                                        "the web before deleting your account.");
    EXPECT_EQ(deletionBlockedMessage(QStringLiteral("Acme")), "You own Acme" + tail);
    EXPECT_EQ(deletionBlockedMessage(std::nullopt), "You own your team" + tail);
}

TEST(AccountDeletion, ConfirmationMatchesTrimmedCaseInsensitively) {
    struct Case {
        QString typed;
        QString email;
        bool matches;
    };
    // Both sides are trimmed and compared without regard to case or to how accents are encoded;
    // the third case needs both at once. Blank text never matches: "   " and "  " are both empty
    // after trimming, yet the result must be false, or an empty field could confirm a deletion.
    const Case cases[] = {
        {"  Ada@Example.COM\n", "ada@example.com", true},
        {"ada@example.com", " ada@example.com\t", true},
        {"caf" + eCombining + "@example.com", "CAF" + eAcute.toUpper() + "@example.com", true},
        {"ada@example.con", "ada@example.com", false},
        {"ada@example.com", "ada@example.co", false},
        {"", "", false},
        {"   ", "  ", false},
        {"", "ada@example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + " / " + c.email.toStdString());
        EXPECT_EQ(deletionConfirmationMatches(c.typed, c.email), c.matches);
    }
}

TEST(AccountDeletion, FormatCreditsDropsDecimalsOnlyWhenWhole) {
    struct Case {
        double amount;
        const char* text;
    };
    // Whole amounts have no decimals, others have two. The choice is made before rounding, so
    // 0.004 is not whole and gives "0.00" instead of "0". 1e20 is beyond the 64-bit range, so
    // whole amounts can't be formatted through a qint64.
    const Case cases[] = {
        {10, "10"},
        {0, "0"},
        {2.5, "2.50"},
        {0.1, "0.10"},
        {-3, "-3"},
        {-2.5, "-2.50"},
        {0.004, "0.00"},
        {1234567, "1234567"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(formatCredits(c.amount), QString::fromLatin1(c.text));
    }
}

// ---- Profile names ----

TEST(AccountProfileNames, SignUpSplitKeepsTheRestAfterTheFirstSpace) {
    struct Case {
        QString full;
        QString first;
        QString last;
    };
    // Leading spaces are skipped, then the first space separates the names and is dropped. For
    // "Ann  Lee" the second space therefore stays in " Lee", and "Ann  " leaves " " as the last
    // name. A tab doesn't separate names.
    const Case cases[] = {
        {"Ann", "Ann", ""},
        {"Ann Lee Smith", "Ann", "Lee Smith"},
        {"  Ann Lee", "Ann", "Lee"},
        {"Ann  Lee", "Ann", " Lee"},
        {"Ann ", "Ann", ""},
        {"Ann  ", "Ann", " "},
        {"Ann\tLee", "Ann\tLee", ""},
        {"", "", ""},
        // Nothing but spaces stays the first name at sign-up.
        {"   ", "   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full.toStdString());
        EXPECT_EQ(splitFullName(c.full), std::make_pair(c.first, c.last));
    }
}

TEST(AccountProfileNames, NamesFromUserPreferTheSentFields) {
    struct Case {
        const char* what;
        std::optional<QString> name;
        std::optional<QString> firstName;
        std::optional<QString> lastName;
        ProfileNames expected;
    };
    const std::optional<QString> none;
    // The full name is split only when both separate fields are absent. A field that is present
    // but empty still counts as sent, so "Ada Lovelace" is then ignored and the first name stays
    // empty. Sent fields are not trimmed.
    const Case cases[] = {
        {"first only", none, QStringLiteral("Ada"), none, {"Ada", ""}},
        {"both",
         QStringLiteral("X Y"),
         QStringLiteral("Ada"),
         QStringLiteral("Lovelace"),
         {"Ada", "Lovelace"}},
        {"empty first wins", QStringLiteral("Ada Lovelace"), QString(""), none, {"", ""}},
        {"last only", QStringLiteral("Ada Lovelace"), none, QStringLiteral("Lovelace"), {"", "Lovelace"}},
        {"nothing", none, none, none, {"", ""}},
        {"name split", QStringLiteral("Ada Lovelace King"), none, none, {"Ada", "Lovelace King"}},
        {"double space", QStringLiteral("Ada  Lovelace"), none, none, {"Ada", " Lovelace"}},
        {"leading spaces", QStringLiteral("  Ada"), none, none, {"Ada", ""}},
        {"trailing space", QStringLiteral("Ada "), none, none, {"Ada", ""}},
        // Unlike sign-up, a name of only spaces gives no names at all.
        {"only spaces", QStringLiteral("   "), none, none, {"", ""}},
        {"untrimmed", none, QStringLiteral(" Ada "), QStringLiteral("Lovelace\n"), {" Ada ", "Lovelace\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserResponse source;
        source.name = c.name;
        source.firstName = c.firstName;
        source.lastName = c.lastName;
        const ProfileNames names = profileNamesFromUser(source);
        // The fields are compared one by one so a failure shows which of them is wrong.
        EXPECT_EQ(names.firstName, c.expected.firstName);
        EXPECT_EQ(names.lastName, c.expected.lastName);
    }
}

TEST(AccountProfileNames, FullNameJoinsTheNonEmptyNames) {
    EXPECT_EQ((ProfileNames{"Ada", "Lovelace"}.fullName()), "Ada Lovelace");
    EXPECT_EQ((ProfileNames{"Ada", ""}.fullName()), "Ada");
    EXPECT_EQ((ProfileNames{"", "Lovelace"}.fullName()), "Lovelace");
    EXPECT_EQ((ProfileNames{"", ""}.fullName()), "");
    // The names are joined with one space and not trimmed: a trailing space, the joining space and
    // a leading space make three.
    EXPECT_EQ((ProfileNames{"Ada ", " de Lovelace"}.fullName()), "Ada   de Lovelace");
    EXPECT_EQ((ProfileNames{"Caf" + eAcute, ""}), (ProfileNames{"Caf" + eCombining, ""}));
    // Equality ignores how accents are encoded but not whitespace, so a last name of one space
    // differs from an empty one.
    EXPECT_NE((ProfileNames{"Ada", ""}), (ProfileNames{"Ada", " "}));
}

TEST(AccountProfileNames, NameErrorCountsUserPerceivedCharacters) {
    const QString firstTooLong = QStringLiteral("First name can be at most 50 characters.");
    const QString lastTooLong = QStringLiteral("Last name can be at most 50 characters.");
    // Fifty characters is the longest name allowed and fifty-one the shortest that fails.
    const QString fifty = QString(50, u'a');
    const QString fiftyOne = QString(51, u'a');
    // A family emoji is five code points (eight UTF-16 units) but one character.
    const QString family =
        QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    // The flag is two code points, each four bytes in UTF-8, that count as one character.
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");

    struct Case {
        QString first;
        QString last;
        std::optional<QString> error;
    };
    // Names are trimmed before counting, so fifty letters with outer whitespace pass. Fifty
    // families are 400 UTF-16 units and still pass, while 51 letters with combining accents fail
    // as 51 characters, not 102. If both names are too long, the first name's error is the one
    // returned.
    const Case cases[] = {
        {"  " + fifty + "\n", "", std::nullopt},
        {fiftyOne, fiftyOne, firstTooLong},
        {"Ada", fiftyOne, lastTooLong},
        {"", "", std::nullopt},
        {family.repeated(50), flag.repeated(50), std::nullopt},
        {family.repeated(51), "", firstTooLong},
        {"", eCombining.repeated(51), lastTooLong},
    };
    for (const Case& c : cases) {
        // Long names would flood the trace, so it shows the length in UTF-16 units: 408 for 51
        // families.
        SCOPED_TRACE(c.first.size());
        EXPECT_EQ(profileNameError(c.first, c.last), c.error);
    }
}

TEST(AccountProfileNames, ChangedComparesTrimmedInputWithSavedNamesAsTheyAre) {
    const ProfileNames saved{"Ada", "Lovelace"};
    EXPECT_FALSE(profileNamesChanged(" Ada ", "Lovelace\t", saved));
    EXPECT_TRUE(profileNamesChanged("Ada", "Byron", saved));
    EXPECT_TRUE(profileNamesChanged("ada", "Lovelace", saved));
    // The saved name is not trimmed, so typing "Ada" over a saved "Ada " is a change and the stray
    // space can be saved away. Trimming both sides would hide it.
    EXPECT_TRUE(profileNamesChanged("Ada", "Lovelace", ProfileNames{"Ada ", "Lovelace"}));
    EXPECT_FALSE(profileNamesChanged("Caf" + eCombining, "", ProfileNames{"Caf" + eAcute, ""}));
    // Blank input is trimmed to empty and equals unset saved names, so spaces alone are no change.
    EXPECT_FALSE(profileNamesChanged("  ", "", ProfileNames{}));
}
