#pragma once

#include <QString>

namespace quorlai::usage {

// A token count in short form: "999", "1.5K", "2.5M" (C locale). A count that is not finite is "—".
QString formatTokenCount(double tokens);

} // namespace quorlai::usage
