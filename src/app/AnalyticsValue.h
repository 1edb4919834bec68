/*
 * Holds an event property as text, bool, integer or double; implicit constructors let plain values
 * fill the map.
 */
#pragma once

#include <QMap>
#include <QString>
#include <variant>

namespace quorlai {

// One property value of an analytics event.
struct AnalyticsValue {
    std::variant<QString, bool, qint64, double> value;

    AnalyticsValue() = default; // the empty text
    AnalyticsValue(QString text) : value(std::move(text)) {}
    // Without this overload a literal would convert to bool, which ranks above the conversion
    // through QString.
    AnalyticsValue(const char* text) : value(QString::fromUtf8(text)) {}
    AnalyticsValue(bool flag) : value(flag) {}
    // A plain int would otherwise be ambiguous between bool, qint64 and double.
    AnalyticsValue(int number) : value(qint64(number)) {}
    AnalyticsValue(qint64 number) : value(number) {}
    AnalyticsValue(double number) : value(number) {}

    friend bool operator==(const AnalyticsValue&, const AnalyticsValue&) = default;
};

using AnalyticsProperties = QMap<QString, AnalyticsValue>;

} // namespace quorlai
