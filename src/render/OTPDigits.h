#pragma once

#include <QStringList>
#include <utility>

namespace quorlai {

// The rules of the one-time-code boxes: at most one numeric character per box, and digits typed or
// pasted into one box spread over the row.
QStringList normalizedOTPDigits(const QStringList& digits, int count);
// The new box texts and the box to focus after the text of box `index` became `input`.
std::pair<QStringList, int> otpDigitsFromInput(const QString& input, int index, const QStringList& digits, int count);

} // namespace quorlai
