/*
 * Shortens token counts for display, choosing the unit by size and guarding against values with no
 * sensible number.
 */
#include "ui/settings/UsageFormat.h"

#include "base/NumberText.h"

#include <cmath>

namespace quorlai::usage {

QString formatTokenCount(double tokens) {
    if (!std::isfinite(tokens))
        return QStringLiteral("—");
    if (tokens >= 1'000'000)
        return number::fixed(tokens / 1'000'000, 1) + QLatin1Char('M');
    if (tokens >= 1'000)
        return number::fixed(tokens / 1'000, 1) + QLatin1Char('K');
    // A small negative such as -0.4 can round to "-0", which is shown as "0".
    const QString text = number::fixed(tokens, 0);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

} // namespace quorlai::usage
