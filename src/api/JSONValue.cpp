/*
 * Converts between JSON text, nlohmann's tree and the program's own JSON variant, and offers
 * forgiving views of single values. Text goes through parseBytes, which refuses NUL bytes and deep
 * nesting, lets nlohmann parse and hands the tree to fromJson; parse lets a DecodingError out,
 * while decode turns it into nothing. Output takes two separate routes, jsonString through the
 * writer here and toJson through a nlohmann tree, and both apply the same rule for whole numbers,
 * so a change to one needs the same change in the other.
 */
#include "api/JSONValue.h"

#include "api/Decoding.h"
#include "base/NumberText.h"
#include "base/Text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorlai {

namespace {

// Below this magnitude each whole double stands for exactly one integer; 2^53 + 1 already rounds
// to 2^53.
constexpr double kTwoTo53 = 9007199254740992.0;
// The first double above the qint64 range: 2^63 - 1 has no double of its own and would round up to
// this.
constexpr double kTwoTo63 = 9223372036854775808.0;

// The platform decoder refuses deeper nesting; it also keeps the recursive conversions below off the
// end of the stack when a peer sends a pathological document.
constexpr int kMaxNestingDepth = 512;

// The finite test is needed because trunc leaves infinity unchanged, so infinity would otherwise
// pass as whole.
bool isWhole(double d) {
    return std::isfinite(d) && d == std::trunc(d);
}

// The lower bound is included because -2^63 is a valid qint64, the upper one excluded because 2^63
// is not. Casting a double outside this range is undefined, so callers test before they cast. NaN
// fails both comparisons.
bool fitsInt64(double d) {
    return d >= -kTwoTo63 && d < kTwoTo63;
}

void appendHex4(QString& out, char16_t unit) {
    static constexpr char digits[] = "0123456789abcdef";
    out += QLatin1String("\\u");
    // Takes four bits at a time from the top: 0x001f gives the digits 0, 0, 1, f at shifts 12, 8,
    // 4 and 0.
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(digits[(unit >> shift) & 0xF]);
}

// Works on UTF-16 units, so a character stored as two surrogates passes through unescaped, one
// half after the other.
void writeString(QString& out, const QString& text) {
    out += u'"';
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'/':
            out += QLatin1String("\\/");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (unit < 0x20)
                appendHex4(out, unit);
            else
                out += c;
        }
    }
    out += u'"';
}

// False when the value holds a number JSON cannot express.
bool write(QString& out, const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::boolean:
        out += *value.boolean() ? QLatin1String("true") : QLatin1String("false");
        return true;
    case JSONValue::Kind::number: {
        const double d = *value.number();
        // JSON has no notation for infinity or NaN. The false return travels up through the
        // enclosing arrays and objects and leaves partial text in `out`, which the caller must
        // discard.
        if (!std::isfinite(d))
            return false;
        // 3.0 is written as 3, and -0.0 as 0 because the integer has no negative zero. From 2^53
        // on, the text comes from the double itself.
        if (isWhole(d) && std::fabs(d) < kTwoTo53)
            out += QString::number(static_cast<qint64>(d));
        else
            out += number::shortest(d);
        return true;
    }
    case JSONValue::Kind::string:
        writeString(out, *value.string());
        return true;
    case JSONValue::Kind::array: {
        out += u'[';
        bool first = true;
        for (const JSONValue& element : *value.array()) {
            if (!first)
                out += u',';
            first = false;
            if (!write(out, element))
                return false;
        }
        out += u']';
        return true;
    }
    case JSONValue::Kind::object: {
        // The map already iterates in ascending key order.
        out += u'{';
        bool first = true;
        for (const auto& [key, member] : *value.object()) {
            if (!first)
                out += u',';
            first = false;
            writeString(out, key);
            out += u':';
            if (!write(out, member))
                return false;
        }
        out += u'}';
        return true;
    }
    case JSONValue::Kind::null:
        out += QLatin1String("null");
        return true;
    }
    return false;
}

QString parseFailureText(const nlohmann::json::exception& error) {
    // Drop nlohmann's "[json.exception.parse_error.101] " tag; the rest says where and why.
    QString detail = QString::fromUtf8(error.what());
    if (detail.startsWith(u'[')) {
        const qsizetype end = detail.indexOf(QLatin1String("] "));
        // Skips the bracket and the space after it; a message without that closing pair is kept
        // whole.
        if (end >= 0)
            detail = detail.mid(end + 2);
    }
    return QStringLiteral("The given data was not valid JSON: ") + detail;
}

} // namespace

std::optional<bool> JSONValue::boolean() const {
    if (const bool* b = std::get_if<0>(&m_value))
        return *b;
    return std::nullopt;
}

std::optional<double> JSONValue::number() const {
    if (const double* d = std::get_if<1>(&m_value))
        return *d;
    return std::nullopt;
}

const JSONValue& JSONValue::operator[](const QString& key) const {
    // Static, so the returned reference outlives the call and lookups can be chained: asking for a
    // member of a missing member gives null again.
    static const JSONValue null;
    const JSONValue* member = find(key);
    return member ? *member : null;
}

// The pointer leads into this value's own map, so it must not be used after the entry or the value
// is gone.
const JSONValue* JSONValue::find(const QString& key) const {
    const Object* entries = object();
    if (!entries)
        return nullptr;
    const auto it = entries->find(key);
    return it == entries->end() ? nullptr : &it->second;
}

std::optional<QString> JSONValue::stringValue() const {
    switch (kind()) {
    case Kind::boolean:
        return *boolean() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::number: {
        // The bound here is the qint64 range, wider than the 2^53 used for writing, so 2^53 itself
        // still reads as "9007199254740992".
        const double d = *number();
        // Negative zero goes through the integer and so loses its sign.
        if (isWhole(d) && fitsInt64(d))
            return QString::number(static_cast<qint64>(d));
        return number::shortest(d);
    }
    case Kind::string:
        return *string();
    // Containers and null have no text reading, which is why stringArrayValue skips them.
    case Kind::array:
    case Kind::object:
    case Kind::null:
        break;
    }
    return std::nullopt;
}

// Strings go to the integer parser, while numbers are cut toward zero: 5.9 gives 5 and -5.9 gives
// -5. A boolean has no integer reading.
std::optional<qint64> JSONValue::intValue() const {
    if (const QString* text = string())
        return number::parseInt64(*text);
    if (const auto d = number()) {
        if (!std::isfinite(*d))
            return std::nullopt;
        const double whole = std::trunc(*d);
        if (!fitsInt64(whole))
            return std::nullopt;
        return static_cast<qint64>(whole);
    }
    return std::nullopt;
}

// A number is true unless it is zero, so NaN reads as true. A string counts only as one of six
// words, in either letter case and without trimming: "YES" is true, " yes" has no reading.
std::optional<bool> JSONValue::boolValue() const {
    if (const auto b = boolean())
        return *b;
    if (const auto d = number())
        return *d != 0.0;
    if (const QString* text = string()) {
        const QString lower = text->toLower();
        if (lower == u"true" || lower == u"yes" || lower == u"1")
            return true;
        if (lower == u"false" || lower == u"no" || lower == u"0")
            return false;
    }
    return std::nullopt;
}

// Elements without a text reading are dropped, so the list can be shorter than the array and
// positions can shift: ["a", null, 2] gives "a" and "2". An empty array gives an empty list, not
// nothing.
std::optional<QStringList> JSONValue::stringArrayValue() const {
    const Array* elements = array();
    if (!elements)
        return std::nullopt;
    QStringList result;
    for (const JSONValue& element : *elements) {
        if (auto text = element.stringValue())
            result.append(std::move(*text));
    }
    return result;
}

QString JSONValue::jsonString() const {
    QString out;
    // One non-finite number at any depth replaces the whole text, not just that member.
    if (!write(out, *this))
        return QStringLiteral("{}");
    return out;
}

JSONValue JSONValue::objectSchema(Object properties, const QStringList& required) {
    Object schema{{QStringLiteral("type"), QStringLiteral("object")},
                  {QStringLiteral("properties"), std::move(properties)}};
    // With no required names the key is left out instead of holding an empty array.
    if (!required.isEmpty()) {
        Array names(required.begin(), required.end());
        schema.emplace(QStringLiteral("required"), std::move(names));
    }
    return schema;
}

JSONValue JSONValue::stringSchema(const QString& description, const std::optional<QStringList>& allowed) {
    Object schema{{QStringLiteral("type"), QStringLiteral("string")},
                  {QStringLiteral("description"), description}};
    // Only an absent list leaves the key out; an empty one is still written as an empty "enum",
    // unlike `required` in objectSchema.
    if (allowed) {
        Array values(allowed->begin(), allowed->end());
        schema.emplace(QStringLiteral("enum"), std::move(values));
    }
    return schema;
}

JSONValue JSONValue::arraySchema(const QString& description, JSONValue items) {
    return Object{{QStringLiteral("type"), QStringLiteral("array")},
                  {QStringLiteral("description"), description},
                  {QStringLiteral("items"), std::move(items)}};
}

namespace {

// Standard JSON from UTF-8 bytes, nesting limited. Throws DecodingError.
JSONValue parseBytes(QByteArrayView bytes) {
    // The outermost container sees depth 0, so 512 nested levels pass and the 513th, which sees
    // depth 512, throws. Checking during the parse stops a deep document before the recursive
    // fromJson meets it.
    const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json&) {
        // `depth` counts the containers already open around the one starting.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxNestingDepth)
            throw DecodingError("The given data was not valid JSON: too many nested arrays or objects");
        // Keeps the parsed value; returning false would make nlohmann drop it from the tree.
        return true;
    };
    // The parser takes a NUL byte for the end of the text; in JSON text it can only be an error.
    if (std::find(bytes.begin(), bytes.end(), '\0') != bytes.end())
        throw DecodingError("The given data was not valid JSON: unexpected NUL byte");
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(bytes.data(), bytes.data() + bytes.size(), limitDepth);
    } catch (const nlohmann::json::exception& error) {
        // Rewrapped so that callers, decode among them, have a single exception type to catch for
        // malformed text.
        throw DecodingError(parseFailureText(error).toStdString());
    }
    return JSONValue::fromJson(json);
}

} // namespace

JSONValue JSONValue::parse(const QString& text) {
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return Object{};
    // The temporary UTF-8 array lives until parseBytes returns, so the view onto it stays valid
    // throughout.
    return parseBytes(trimmed.toUtf8());
}

std::optional<JSONValue> JSONValue::decode(QByteArrayView bytes) {
    try {
        return parseBytes(bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

nlohmann::json JSONValue::toJson() const {
    switch (kind()) {
    case Kind::boolean:
        return *boolean();
    case Kind::number: {
        const double d = *number();
        // Whole numbers print without a fraction (3, not 3.0) while the double still holds them exactly.
        if (isWhole(d) && std::fabs(d) < kTwoTo53)
            return static_cast<std::int64_t>(d);
        return d;
    }
    case Kind::string:
        // toStdString yields UTF-8, the encoding nlohmann expects of its strings.
        return string()->toStdString();
    case Kind::array: {
        // Set to an array explicitly because a default nlohmann value is null, and an empty array
        // would come out as null. The object case below does the same.
        nlohmann::json result = nlohmann::json::array();
        for (const JSONValue& element : *array())
            result.push_back(element.toJson());
        return result;
    }
    case Kind::object: {
        nlohmann::json result = nlohmann::json::object();
        for (const auto& [key, member] : *object())
            result[key.toStdString()] = member.toJson();
        return result;
    }
    case Kind::null:
        break;
    }
    return nullptr;
}

// Calls itself for nested containers. The nesting limit is applied by parseBytes while it reads
// the text, not here.
JSONValue JSONValue::fromJson(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
    case Type::null:
        return nullptr;
    case Type::boolean:
        return json.get<bool>();
    case Type::number_integer:
    case Type::number_unsigned:
    case Type::number_float:
        // Integers beyond 2^53 can lose their last digits here: 9007199254740993 becomes
        // 9007199254740992.
        return json.get<double>();
    case Type::string:
        return QString::fromStdString(json.get_ref<const std::string&>());
    case Type::array: {
        Array elements;
        elements.reserve(json.size());
        for (const auto& element : json)
            elements.push_back(fromJson(element));
        return elements;
    }
    case Type::object: {
        Object entries;
        for (const auto& [key, member] : json.items())
            entries.emplace(QString::fromStdString(key), fromJson(member));
        return entries;
    }
    // Text read by parseBytes yields neither kind, but a tree built elsewhere can hold them.
    case Type::binary:
    case Type::discarded:
        break;
    }
    throw DecodingError("Unsupported JSON value");
}

bool operator==(const JSONValue& a, const JSONValue& b) {
    // The variant compares kinds first; double == gives 1 == 1.0 and NaN != NaN, and the maps compare
    // entry by entry in key order, which makes member order irrelevant.
    return a.m_value == b.m_value;
}

// nlohmann finds this and from_json by argument-dependent lookup, so both must keep their names
// and signatures and stay in JSONValue's namespace.
void to_json(nlohmann::json& json, const JSONValue& value) {
    json = value.toJson();
}

void from_json(const nlohmann::json& json, JSONValue& value) {
    value = JSONValue::fromJson(json);
}

} // namespace quorlai
