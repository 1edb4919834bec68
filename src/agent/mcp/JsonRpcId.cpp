#include "agent/mcp/JsonRpcId.h"

#include <cmath>

namespace quorlai {

std::optional<QString> jsonRPCIdKey(const JSONValue& id) {
    if (const QString* text = id.string())
        return *text;
    const std::optional<double> number = id.number();
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    const double whole = std::trunc(*number);
    // 2^63 itself is out of range; every double below it converts exactly.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
    return QString::number(static_cast<qint64>(whole));
}

} // namespace quorlai
