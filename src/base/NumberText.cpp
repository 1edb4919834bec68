/*
 * Converts numbers to and from text independently of the user's locale, with parsers that return
 * nullopt rather than a value for part of the text.
 */
#include "base/NumberText.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace quorlai::number {

QString fixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so with a sign and the point 89 decimals
    // still fit; beyond that to_chars reports an error and QString::number takes over.
    char buffer[400];
    // std::to_chars ignores the process locale, which the GUI sets from the user's environment.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString shortest(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

std::optional<qint64> parseInt64(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the smallest 64-bit value fits.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, digit 8 gives that same bound and passes, while digit 9 gives
        // -922337203685477579 and fails.
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is out
    // of range.
    if (value == min)
        return std::nullopt;
    return -value;
}

std::optional<double> parseDouble(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    const char16_t first = text[0].unicode();
    if (first == u' ' || first == u'\t' || first == u'\n' || first == u'\v' || first == u'\f' || first == u'\r')
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0'))
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // A number too large for a double, such as 1e999, still consumes the whole text and comes back
    // as infinity.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace quorlai::number
