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
    const QString text = number::fixed(tokens, 0);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString formatCreditAmount(double amount) {
    if (!std::isfinite(amount))
        return QStringLiteral("—");
    QString text = number::fixed(amount, 2);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

} // namespace quorlai::usage
