#pragma once

#include <QString>

namespace quorlai::usage {

// A token count in short form: "999", "1.5K", "2.5M" (C locale). A count that is not finite is "—".
QString formatTokenCount(double tokens);
// A credit amount with at most two fraction digits and no grouping: "12.5", "100", "0.25".
QString formatCreditAmount(double amount);

} // namespace quorlai::usage
