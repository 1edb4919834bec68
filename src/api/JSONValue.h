#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quorlai {

// The program's own JSON value: tool arguments and results, tool schemas, MCP messages, hook input,
// run events and transcripts. Every number is a double; objects have no key order.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<QString, JSONValue>;

    enum class Kind { boolean, number, string, array, object, null };

    JSONValue() = default;
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : m_value(std::in_place_index<0>, value) {}
    // Any integer or floating-point type becomes a number; bool and character types are excluded so
    // that neither a flag nor a character silently turns into a number.
    template <typename T>
    requires(std::is_arithmetic_v<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
             !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
             !std::same_as<T, wchar_t>) JSONValue(T value)
        : m_value(std::in_place_index<1>, static_cast<double>(value)) {}
    // Without this overload a string literal would pick the bool constructor.
    JSONValue(const char* text) : m_value(std::in_place_index<2>, QString::fromUtf8(text)) {}
    // Any other pointer would convert to bool.
    template <typename T> JSONValue(const T*) = delete;
    JSONValue(QString text) : m_value(std::in_place_index<2>, std::move(text)) {}
    JSONValue(Array elements) : m_value(std::in_place_index<3>, std::move(elements)) {}
    JSONValue(Object entries) : m_value(std::in_place_index<4>, std::move(entries)) {}

    // Literal forms: JSONValue::object({{"type", "string"}, {"maxLength", 10}}), JSONValue::array({1, "a"}).
    // A key given twice keeps its first value.
    static JSONValue object(std::initializer_list<std::pair<const QString, JSONValue>> entries) {
        return JSONValue(Object(entries));
    }
    static JSONValue array(std::initializer_list<JSONValue> elements) { return JSONValue(Array(elements)); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isBool() const { return kind() == Kind::boolean; }
    bool isNumber() const { return kind() == Kind::number; }
    bool isString() const { return kind() == Kind::string; }
    bool isArray() const { return kind() == Kind::array; }
    bool isObject() const { return kind() == Kind::object; }
    bool isNull() const { return kind() == Kind::null; }

    // The payload when the value is of that kind, else nothing.
    std::optional<bool> boolean() const;
    std::optional<double> number() const;
    const QString* string() const { return std::get_if<2>(&m_value); }
    const Array* array() const { return std::get_if<3>(&m_value); }
    Array* array() { return std::get_if<3>(&m_value); }
    const Object* object() const { return std::get_if<4>(&m_value); }
    Object* object() { return std::get_if<4>(&m_value); }

    // The member `key` of an object; null when the key is missing or this is not an object.
    const JSONValue& operator[](const QString& key) const;
    // The member `key` of an object, or nullptr: tells a missing key from an explicit null.
    const JSONValue* find(const QString& key) const;

    // Forgiving views; none where the value has no such reading.
    std::optional<QString> stringValue() const;
    std::optional<qint64> intValue() const;
    std::optional<bool> boolValue() const;
    std::optional<QStringList> stringArrayValue() const;
    // Compact JSON with sorted keys and "/" escaped; "{}" when the value cannot be written (a
    // non-finite number).
    QString jsonString() const;

    // JSON-Schema builders for tool descriptions.
    static JSONValue objectSchema(Object properties, const QStringList& required = {});
    static JSONValue stringSchema(const QString& description,
                                  const std::optional<QStringList>& allowed = std::nullopt);
    static JSONValue arraySchema(const QString& description, JSONValue items);

    // Reads JSON text; blank text gives an empty object. Throws DecodingError for malformed text.
    static JSONValue parse(const QString& text);
    // Reads JSON strictly, as a standard decoder does: blank or malformed bytes (invalid UTF-8
    // included) give nothing. Nesting is limited as in parse.
    static std::optional<JSONValue> decode(QByteArrayView bytes);

    // A whole number below 2^53 in magnitude becomes an integer, any other number a double (a
    // non-finite one stays a double, which nlohmann writes as null).
    nlohmann::json toJson() const;
    // Every JSON number becomes a double. Throws DecodingError("Unsupported JSON value") for binary
    // or discarded values.
    static JSONValue fromJson(const nlohmann::json& json);

    // Same kind and equal payload; numbers compare as doubles (1 == 1.0, NaN equals nothing).
    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    // The alternatives follow the order of Kind.
    std::variant<bool, double, QString, Array, Object, std::nullptr_t> m_value{std::in_place_index<5>,
                                                                               nullptr};
};

// Lets nlohmann convert records that embed a JSONValue.
void to_json(nlohmann::json& json, const JSONValue& value);
void from_json(const nlohmann::json& json, JSONValue& value);

} // namespace quorlai
