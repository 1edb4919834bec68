#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace quorlai::number {

// Fixed notation with `decimals` digits after the "." (printf "%.Nf" in the C locale).
QString fixed(double value, int decimals);
// The shortest decimal text that reads back as the same double.
QString shortest(double value);

// An optional "+" or "-" and one or more ASCII digits, nothing else, within the signed 64-bit range.
std::optional<qint64> parseInt64(QStringView text);
// strtod in the C locale that must consume the whole text; empty text or leading white space fails.
std::optional<double> parseDouble(QStringView text);

} // namespace quorlai::number
