/*
 * Exercises the JSON value type and the AnyCodable wrapper: building from C++ values, converting
 * to and from nlohmann::json, parsing and writing text, and reading one kind as another. Many
 * tests are tables, where a local struct pairs an input with its expected result and a loop puts
 * the row's name into SCOPED_TRACE, so a failure names its row. The two types treat numbers
 * differently: JSONValue reads them as doubles and chooses an integer form only when encoding,
 * while AnyCodable keeps integers apart from doubles as soon as it decodes. The tests share
 * constants and one helper but no mutable state, so they can run in any order.
 */
#include "api/JSONValue.h"

#include "api/AnyCodable.h"
#include "api/Decoding.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace quorlai;
using Kind = JSONValue::Kind;

namespace {

// NaN is unequal to itself, so a result holding it can't be checked with EXPECT_EQ; the tests use
// std::isnan or compare a derived view instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Reports which nlohmann type the encoder chose. The parameter is a JSONValue, so a plain double
// passed in converts implicitly first and takes the same route as any other value.
nlohmann::json::value_t typeOf(const JSONValue& value) {
    return value.toJson().type();
}

} // namespace

// Construction relies on implicit conversions, so each C++ argument type has to select the right
// kind by itself. Integers of both widths and doubles all end up as the single number kind.
TEST(JSONValue, LiteralsPickTheIntendedKind) {
    EXPECT_EQ(JSONValue().kind(), Kind::null);
    EXPECT_EQ(JSONValue(nullptr).kind(), Kind::null);
    EXPECT_EQ(JSONValue(true).kind(), Kind::boolean);
    EXPECT_EQ(JSONValue(7).kind(), Kind::number);
    EXPECT_EQ(JSONValue(qint64(1) << 40).kind(), Kind::number);
    EXPECT_EQ(JSONValue(2.5).kind(), Kind::number);
    // A string literal must never become a bool.
    EXPECT_EQ(JSONValue("text").kind(), Kind::string);
    // The literal's bytes must be read as UTF-8; a Latin-1 reading would turn ü and ß into two
    // characters each and fail here.
    EXPECT_EQ(*JSONValue("grüße").string(), QStringLiteral("grüße"));

    const JSONValue value =
        JSONValue::object({{"name", "read"}, {"count", 2}, {"list", JSONValue::array({1, "a"})}});
    ASSERT_TRUE(value.isObject());
    EXPECT_EQ(value.object()->size(), 3u);
    EXPECT_EQ(value["name"], JSONValue("read"));
    EXPECT_EQ(value["list"], JSONValue(JSONValue::Array{1, "a"}));
    // Reading an absent key through a const value gives null, and so does indexing something that
    // is no object, as with the number 3 below. Only find() tells an absent key from one stored as
    // null, because it returns a null pointer.
    EXPECT_TRUE(value["missing"].isNull());
    EXPECT_EQ(value.find("missing"), nullptr);
    EXPECT_TRUE(JSONValue(3)["key"].isNull());

    // Copies are independent.
    JSONValue copy = value;
    (*copy.object())["name"] = "write";
    EXPECT_EQ(value["name"], JSONValue("read"));
    EXPECT_NE(copy, value);
}

// Each text goes through both entry points, fromJson on an already parsed tree and parse on the
// text itself, and the two must agree on the kind. The quoted "1" has to stay a string and not
// turn into a number.
TEST(JSONValue, DecodesEveryJsonKind) {
    struct Case {
        const char* json;
        Kind kind;
    };
    const Case cases[] = {
        {"true", Kind::boolean},     {"false", Kind::boolean}, {"1", Kind::number},
        {"-2.5e3", Kind::number},    {"\"1\"", Kind::string},  {"[1]", Kind::array},
        {"{\"a\":1}", Kind::object}, {"null", Kind::null},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(JSONValue::fromJson(nlohmann::json::parse(c.json)).kind(), c.kind);
        EXPECT_EQ(JSONValue::parse(QString::fromUtf8(c.json)).kind(), c.kind);
    }

    // Integers and unsigned integers are all read as doubles.
    EXPECT_EQ(JSONValue::fromJson(nlohmann::json(std::uint64_t(18446744073709551615u))).number(),
              18446744073709551616.0);
    // 9007199254740993 is 2^53 + 1, which a double can't hold. It lies halfway between two
    // neighbours and rounds to the even one, 9007199254740992. The largest uint64 above rounds up
    // to 2^64 in the same way.
    EXPECT_EQ(JSONValue::parse("9007199254740993").number(), 9007199254740992.0);
    const JSONValue nested = JSONValue::parse(R"({"a":[1,{"b":null}],"c":"\u00e9\/"})");
    EXPECT_EQ(nested, JSONValue::object(
                          {{"a", JSONValue::array({1, JSONValue::object({{"b", nullptr}})})}, {"c", "é/"}}));

    // nlohmann::json has a binary type that JSON text can't express, so such a value can only come
    // from code. It has to raise DecodingError and not slip through as some other kind.
    try {
        JSONValue::fromJson(nlohmann::json::binary({1, 2}));
        FAIL() << "binary data decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.description(), "Unsupported JSON value");
    }
}

// A whole number is encoded as an integer only while its magnitude is below 2^53, the range in
// which each integer has its own double. So 9007199254740991 becomes an integer, but
// 9007199254740992 stays a float, although its text still shows no fraction or exponent.
TEST(JSONValue, EncodesWholeNumbersBelowTwoTo53AsIntegers) {
    struct Case {
        double number;
        nlohmann::json::value_t type;
        const char* text;
    };
    using T = nlohmann::json::value_t;
    const Case cases[] = {
        {3, T::number_integer, "3"},
        {-0.0, T::number_integer, "0"},
        {-9007199254740991.0, T::number_integer, "-9007199254740991"},
        {3.5, T::number_float, "3.5"},
        {9007199254740992.0, T::number_float, "9007199254740992"},
        {-9007199254740992.0, T::number_float, "-9007199254740992"},
        {1e300, T::number_float, "1e+300"},
        {0.1, T::number_float, "0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(typeOf(c.number), c.type);
        EXPECT_EQ(JSONValue(c.number).jsonString(), QString::fromUtf8(c.text));
        // The trip back must give an equal value whichever form was chosen. For -0.0 the integer
        // form drops the sign, yet the comparison holds because 0.0 == -0.0.
        EXPECT_EQ(JSONValue::fromJson(JSONValue(c.number).toJson()), JSONValue(c.number));
    }

    const JSONValue tree = JSONValue::object({{"b", JSONValue::array({true, nullptr, "x"})}, {"a", 1}});
    EXPECT_EQ(tree.toJson(), nlohmann::json::parse(R"({"a":1,"b":[true,null,"x"]})"));
    // nlohmann's own conversions and decodeJson must give the same tree as toJson and fromJson, so
    // that a JSONValue can sit inside other types that are encoded or decoded.
    EXPECT_EQ(nlohmann::json(tree).get<JSONValue>(), tree);
    EXPECT_EQ(decodeJson<JSONValue>(tree.toJson()), tree);
}

// Kinds are never converted for a comparison: 1 differs from true and from "1", and null differs
// from false. Within the number kind 1 equals 1.0, and that holds inside nested arrays and objects
// too. Key order does not matter in objects, but element order does in arrays.
TEST(JSONValue, EqualityFollowsKindAndPayload) {
    struct Case {
        const char* name;
        JSONValue a;
        JSONValue b;
        bool equal;
    };
    const Case cases[] = {
        {"1 and 1.0", 1, 1.0, true},
        {"number and bool", 1, true, false},
        {"number and string", 1, "1", false},
        {"null and null", nullptr, nullptr, true},
        {"null and false", nullptr, false, false},
        {"NaN", kNaN, kNaN, false},
        {"zero signs", 0.0, -0.0, true},
        {"object order", JSONValue::object({{"a", 1}, {"b", "x"}}),
         JSONValue::object({{"b", "x"}, {"a", 1.0}}), true},
        {"object extra key", JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 1}, {"b", 2}}), false},
        {"object null member vs missing", JSONValue::object({{"a", nullptr}}), JSONValue::object({}), false},
        {"array order", JSONValue::array({1, 2}), JSONValue::array({2, 1}), false},
        {"array length", JSONValue::array({1}), JSONValue::array({1, 1}), false},
        {"empty array and object", JSONValue::array({}), JSONValue::object({}), false},
        {"nested", JSONValue::array({JSONValue::object({{"k", JSONValue::array({1})}})}),
         JSONValue::array({JSONValue::object({{"k", JSONValue::array({1.0})}})}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Comparing in both directions catches a lopsided check, such as one that looks only at
        // the left object's keys and so misses the extra "b" on the right.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

// Booleans, numbers and strings have a text form, while arrays, objects and null give no value at
// all. An empty optional therefore means "not a scalar", which differs from an empty string.
TEST(JSONValue, StringView) {
    struct Case {
        const char* name;
        JSONValue value;
        std::optional<QString> expected;
    };
    // Whole numbers are written digit by digit well past 2^53: 1e18 gives a 1 and eighteen zeros.
    // Even 2^63, one beyond the largest int64, keeps its plain digits, whereas 1e300 is written
    // with an exponent. Negative zero loses its sign.
    const Case cases[] = {
        {"true", true, "true"},
        {"false", false, "false"},
        {"whole", 42, "42"},
        {"negative", -42, "-42"},
        {"negative zero", -0.0, "0"},
        {"beyond 2^53 but within int64", 1e18, "1000000000000000000"},
        {"smallest int64", -9223372036854775808.0, "-9223372036854775808"},
        {"2^63", 9223372036854775808.0, "9223372036854775808"},
        {"huge", 1e300, "1e+300"},
        {"infinity", kInfinity, "inf"},
        {"string", "text", "text"},
        {"array", JSONValue::array({1}), std::nullopt},
        {"object", JSONValue::object({}), std::nullopt},
        {"null", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.stringValue(), c.expected);
    }

    // Fractions: any notation, as long as it reads back exactly.
    for (const double d : {2.5, 0.1, -1.0 / 3.0, 5e-324}) {
        SCOPED_TRACE(d);
        const auto text = JSONValue(d).stringValue();
        // Fatal on purpose: the next line dereferences the optional, which would be undefined if
        // it were empty.
        ASSERT_TRUE(text);
        EXPECT_EQ(text->toDouble(), d);
    }
    EXPECT_TRUE(std::isnan(JSONValue(kNaN).stringValue()->toDouble()));
}

TEST(JSONValue, IntView) {
    struct Case {
        const char* name;
        JSONValue value;
        std::optional<qint64> expected;
    };
    // The int64 limits are uneven as doubles. -2^63 is exact and must be accepted, but the largest
    // int64 rounds up to 2^63 when converted, so a check of the form "value <= max" would let 2^63
    // through and overflow the cast. Text has no such rounding, and 9223372036854775807 is read
    // exactly.
    const Case cases[] = {
        {"plus sign", "+7", 7},
        {"negative zero text", "-0", 0},
        {"leading zeros", "007", 7},
        {"smallest int64 text", "-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"largest int64 text", "9223372036854775807", std::numeric_limits<qint64>::max()},
        {"empty", "", std::nullopt},
        {"lone sign", "+", std::nullopt},
        {"fraction text", "7.0", std::nullopt},
        {"exponent text", "1e3", std::nullopt},
        {"overflowing text", "9223372036854775808", std::nullopt},
        {"leading space", " 7", std::nullopt},
        {"trailing space", "7 ", std::nullopt},
        {"arabic-indic digit", "\u0667", std::nullopt},
        {"positive fraction", 2.9, 2},
        {"negative fraction", -2.9, -2},
        {"smallest int64", -9223372036854775808.0, std::numeric_limits<qint64>::min()},
        {"2^63", 9223372036854775808.0, std::nullopt},
        {"huge", 1e300, std::nullopt},
        {"infinity", -kInfinity, std::nullopt},
        {"NaN", kNaN, std::nullopt},
        {"bool", true, std::nullopt},
        {"null", nullptr, std::nullopt},
        {"array", JSONValue::array({1}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.intValue(), c.expected);
    }
}

// The accepted words are matched without regard to case but not trimmed, so "True" counts and "
// true" does not. Unknown text such as "y" gives no value instead of false, which lets a caller
// tell "no" from "not understood".
TEST(JSONValue, BoolView) {
    struct Case {
        const char* name;
        JSONValue value;
        std::optional<bool> expected;
    };
    // A number is true when it differs from zero, with no rounding first: 0.001 is true, though
    // cutting it to an integer would make it false. -0.0 equals zero and is false; NaN differs
    // from everything and is true.
    const Case cases[] = {
        {"bool", false, false},
        {"YES", "YES", true},
        {"True", "True", true},
        {"1", "1", true},
        {"No", "No", false},
        {"0", "0", false},
        {"FALSE", "FALSE", false},
        {"y", "y", std::nullopt},
        {"leading space", " true", std::nullopt},
        {"empty", "", std::nullopt},
        {"negative zero", -0.0, false},
        {"small number", 0.001, true},
        {"NaN", kNaN, true},
        {"null", nullptr, std::nullopt},
        {"object", JSONValue::object({}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.boolValue(), c.expected);
    }
}

// Elements go through the scalar-to-text rule and those without a text form are dropped, so seven
// elements shrink to four and positions in the result need not match the array. A value that is no
// array gives no list at all, unlike an empty array, which gives an empty list.
TEST(JSONValue, StringArrayViewKeepsScalarsOnly) {
    const JSONValue mixed =
        JSONValue::array({1, "a", true, nullptr, JSONValue::array({2}), JSONValue::object({}), 1.5});
    EXPECT_EQ(mixed.stringArrayValue(), QStringList({"1", "a", "true", "1.5"}));
    EXPECT_EQ(JSONValue::array({}).stringArrayValue(), QStringList());
    EXPECT_EQ(JSONValue("a").stringArrayValue(), std::nullopt);
    EXPECT_EQ(JSONValue::object({{"a", "b"}}).stringArrayValue(), std::nullopt);
}

// The expected texts are compared character for character: sorted keys, no spaces, and a slash
// written as \/ in keys as well as in strings. Control characters below 0x20 are escaped, by short
// name where JSON has one, while 0x7f and non-ASCII text stay as they are.
TEST(JSONValue, JsonStringIsCompactSortedAndEscaped) {
    struct Case {
        const char* name;
        JSONValue value;
        QString expected;
    };
    // JSON has no way to write NaN or infinity, so a single such number anywhere makes the whole
    // text "{}". In the nested row the valid 1 is lost too, which means a caller can't take "{}"
    // as proof of an empty object.
    const Case cases[] = {
        {"sorted keys", JSONValue::object({{"b", 1}, {"a", JSONValue::object({{"d", 2}, {"c", 3}})}}),
         R"({"a":{"c":3,"d":2},"b":1})"},
        {"slash", "a/b", R"("a\/b")"},
        {"quote and backslash", "say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"named control characters", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other control characters", QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f),
         QStringLiteral("\"\\u0001\\u001f") + QChar(0x7f) + "\""},
        {"non-ASCII stays raw", "é \u2028 😀", "\"é \u2028 😀\""},
        {"escaped key", JSONValue::object({{"a/b", nullptr}}), R"({"a\/b":null})"},
        {"array", JSONValue::array({true, false, nullptr, 3.5, JSONValue::array({})}),
         "[true,false,null,3.5,[]]"},
        {"empty object", JSONValue::object({}), "{}"},
        {"scalar", "x", R"("x")"},
        {"null", nullptr, "null"},
        {"NaN", kNaN, "{}"},
        {"nested infinity", JSONValue::array({1, JSONValue::object({{"x", kInfinity}})}), "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.jsonString(), c.expected);
    }

    // What we write, we read back.
    const JSONValue tree = JSONValue::object(
        {{"path", "/tmp/x y"}, {"text", "line\n\t\"q\"\u0001é"}, {"n", JSONValue::array({-3, 0.25, 1e21})}});
    // Reading back checks that the writer's escapes and number forms are ones the parser accepts:
    // the slash, the control characters, a fraction, and 1e21, which lies beyond int64.
    EXPECT_EQ(JSONValue::parse(tree.jsonString()), tree);
}

// The builders return ordinary objects in JSON Schema form, so whole values can be compared.
// Optional parts are left out when not given, never written as null.
TEST(JSONValue, SchemaBuilders) {
    const JSONValue path = JSONValue::stringSchema("File path");
    EXPECT_EQ(path, JSONValue::object({{"type", "string"}, {"description", "File path"}}));

    EXPECT_EQ(
        JSONValue::stringSchema("Mode", QStringList{"read", "write"}),
        JSONValue::object(
            {{"type", "string"}, {"description", "Mode"}, {"enum", JSONValue::array({"read", "write"})}}));
    // An empty list is not the same as no list: it still writes "enum", as an empty array, whereas
    // the call without a list leaves the key out.
    EXPECT_EQ(JSONValue::stringSchema("Mode", QStringList{})["enum"], JSONValue::array({}));

    const JSONValue files = JSONValue::arraySchema("Files", path);
    EXPECT_EQ(files, JSONValue::object({{"type", "array"}, {"description", "Files"}, {"items", path}}));

    // Without required names the "required" key is absent altogether, since the comparison below
    // allows only "type" and "properties".
    const JSONValue noneRequired = JSONValue::objectSchema({{"path", path}});
    EXPECT_EQ(noneRequired,
              JSONValue::object({{"type", "object"}, {"properties", JSONValue::object({{"path", path}})}}));

    // Required names keep the order given.
    const JSONValue required = JSONValue::objectSchema({{"path", path}, {"files", files}}, {"path", "files"});
    EXPECT_EQ(required["required"], JSONValue::array({"path", "files"}));
    // The three members are type, properties and required. The count would expose an extra key
    // that the two lookups around it don't ask for.
    EXPECT_EQ(required.object()->size(), 3u);
    EXPECT_EQ(required.find("description"), nullptr);
}

// Surrounding white space is removed before parsing, and text with nothing left reads as an empty
// object. That applies only to blank input: the word null still gives a null value.
TEST(JSONValue, ParseTrimsAndRejectsMalformedText) {
    struct Case {
        const char* name;
        QString text;
        JSONValue expected;
    };
    // Trimming has to cover Unicode spaces such as U+00A0, U+2028 and U+3000. JSON itself allows
    // only space, tab, line feed and carriage return, so the parser would reject the others if
    // they reached it.
    const Case cases[] = {
        {"empty", "", JSONValue::object({})},
        {"blank", " \n\t\r\n ", JSONValue::object({})},
        {"unicode blank", QStringLiteral("\u00a0\u2028\u3000"), JSONValue::object({})},
        {"null with spaces", "  null \n", nullptr},
        {"bare number", "\u00a042\u2029", 42},
        {"bare string", R"( "a\/b" )", "a/b"},
        {"object", "\n{\"a\": [1, 2.5]}\n", JSONValue::object({{"a", JSONValue::array({1, 2.5})}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSONValue::parse(c.text), c.expected);
    }

    for (const char* malformed : {"{", "[1,]", "1 2", "{'a':1}", "tru", "\"open", "{\"a\" 1}"}) {
        SCOPED_TRACE(malformed);
        try {
            JSONValue::parse(QString::fromUtf8(malformed));
            ADD_FAILURE() << "parsed";
        } catch (const DecodingError& error) {
            // Only the fixed start of the message is compared, since the detail after it depends
            // on the fault found in each text.
            EXPECT_TRUE(error.description().startsWith("The given data was not valid JSON: "))
                << error.description().toStdString();
        }
    }
}

// The limit counts open brackets: 512 levels are accepted and 513 refused. The depth of 100000
// checks that hostile-looking input ends in a normal DecodingError and not in an exhausted stack.
TEST(JSONValue, ParseLimitsNesting) {
    const auto nested = [](int depth) { return QString(depth, u'[') + QString(depth, u']'); };
    const JSONValue deepest = JSONValue::parse(nested(512));
    EXPECT_TRUE(deepest.isArray());
    EXPECT_THROW(JSONValue::parse(nested(513)), DecodingError);
    EXPECT_THROW(JSONValue::parse(nested(100000)), DecodingError);
}

// Unlike parse, decode takes raw bytes and reports failure through its result, without throwing.
// Blank input counts as a failure here instead of an empty object, and the text null succeeds with
// a null value, so the two outcomes stay distinct. Invalid UTF-8, such as the lone 0xff byte,
// fails as well.
TEST(JSONValue, DecodeIsStrict) {
    EXPECT_EQ(JSONValue::decode(" [1, \"a\"]\r\n"), JSONValue::array({1, "a"}));
    EXPECT_EQ(JSONValue::decode("null"), JSONValue());
    for (const char* bytes : {"", "  \n", "{", "{\"a\": 1,}", "[\"\xff\"]", "1 2"}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(JSONValue::decode(bytes));
    }
    // The same nesting limit holds on this path: 513 levels are one too many.
    EXPECT_FALSE(JSONValue::decode(QByteArray(513, '[') + QByteArray(513, ']')));
    // A NUL byte is not white space: nothing but white space may follow the value.
    for (const QByteArray& bytes : {QByteArray("123\0", 4), QByteArray("{}\0x", 4), QByteArray("[1]\n\0", 5)}) {
        // The trace shows hex because these bytes contain NUL, which would cut a C string short.
        // For the same reason the rows above give their lengths explicitly.
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_FALSE(JSONValue::decode(bytes));
        EXPECT_THROW(JSONValue::parse(QString::fromUtf8(bytes)), DecodingError);
    }
}

// The type is settled by how the number is written and whether it fits int64. "1" becomes a signed
// integer, "1.0" stays a float, and 9223372036854775808, one above the largest int64, falls back
// to a float.
TEST(AnyCodable, KeepsIntegersApartFromDoubles) {
    using T = nlohmann::json::value_t;
    struct Case {
        const char* json;
        T type;
    };
    const Case cases[] = {
        {"1", T::number_integer},
        {"-9223372036854775808", T::number_integer},
        {"9223372036854775807", T::number_integer},
        {"9223372036854775808", T::number_float},
        {"1.5", T::number_float},
        {"1.0", T::number_float},
        {"\"1\"", T::string},
        {"true", T::boolean},
        {"null", T::null},
        {"[]", T::array},
        {"{}", T::object},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const nlohmann::json json = nlohmann::json::parse(c.json);
        const AnyCodable decoded = AnyCodable::fromJson(json);
        EXPECT_EQ(decoded.value.type(), c.type);
        EXPECT_EQ(decoded.toJson().type(), c.type);
        // Encoding a decoded value must change nothing. The type is checked separately above
        // because nlohmann compares numbers by value and would treat 1 and 1.0 as equal.
        EXPECT_EQ(decoded.toJson(), decoded.value);
    }
    EXPECT_EQ(AnyCodable::fromJson(nlohmann::json(1)).value.get<std::int64_t>(), 1);
    EXPECT_EQ(AnyCodable::fromJson(nlohmann::json::parse("18446744073709551615")).value.get<double>(),
              18446744073709551615.0);
}

// The number rule has to reach every level: the token count, two objects and an array deep,
// exceeds int64 and turns into a float, while "total" stays an integer.
TEST(AnyCodable, NestedValuesArePlainAllTheWayDown) {
    const nlohmann::json reply = nlohmann::json::parse(
        R"({"usage":{"days":[{"date":"2024-05-01","tokens":18446744073709551615,"cost":0.5}],"total":3}})");
    const AnyCodable decoded = AnyCodable::fromJson(reply);
    // This reference points into decoded, which must outlive it. The const lookups don't create
    // keys, so each name used here has to exist in the reply.
    const nlohmann::json& day = decoded.value["usage"]["days"][0];
    EXPECT_TRUE(day["tokens"].is_number_float());
    EXPECT_TRUE(day["cost"].is_number_float());
    EXPECT_TRUE(day["date"].is_string());
    EXPECT_TRUE(decoded.value["usage"]["total"].is_number_integer());
    EXPECT_EQ(decodeJson<AnyCodable>(reply).value, decoded.value);

    // A hand-made unsigned value is normalised on the way out as well.
    EXPECT_TRUE(AnyCodable{nlohmann::json::array({std::uint64_t(5)})}.toJson()[0].is_number_integer());
}

// The binary value sits under a key, so the check must descend into members to find it. Both
// directions refuse it with the same text but different exception types.
TEST(AnyCodable, RejectsBinaryData) {
    const nlohmann::json binary = nlohmann::json::object({{"blob", nlohmann::json::binary({1, 2, 3})}});
    try {
        AnyCodable::fromJson(binary);
        FAIL() << "binary data decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.description(), "Unsupported type");
    }
    try {
        // Brace initialisation puts the value straight into the struct without fromJson, so toJson
        // has to make its own check.
        AnyCodable{binary}.toJson();
        FAIL() << "binary data encoded";
    } catch (const EncodingError& error) {
        EXPECT_STREQ(error.what(), "Unsupported type");
    }
}
