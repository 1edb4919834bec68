/*
 * Turns the raw text of one-time-code boxes into a row of exactly `count` entries, each empty or
 * one numeric character, and picks the box to focus next. An edit normalizes the old row first, so
 * every box index below `count` exists before the new digits are written.
 */
#include "render/OTPDigits.h"

#include <QTextBoundaryFinder>

namespace quorlai {

namespace {

// The user-perceived characters of the text whose first code point is numeric, in order.
QStringList numerals(const QString& text) {
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end < 0)
            end = text.size();
        const QString cluster = text.mid(start, end - start);
        const char32_t first = cluster.toUcs4().value(0);
        if (QChar::isNumber(first))
            out << cluster;
        start = end;
    }
    return out;
}

} // namespace

QStringList normalizedOTPDigits(const QStringList& digits, int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) {
        if (i < digits.size()) {
            const QStringList found = numerals(digits[i]);
            out << (found.isEmpty() ? QString() : found.first());
        } else {
            out << QString();
        }
    }
    return out;
}

std::pair<QStringList, int> otpDigitsFromInput(const QString& input, int index, const QStringList& digits,
                                               int count) {
    QStringList boxes = normalizedOTPDigits(digits, count);
    // No boxes: nothing to fill and no box to focus but the first position.
    if (count <= 0)
        return {boxes, 0};
    const int target = std::min(std::max(index, 0), count - 1);
    const QStringList found = numerals(input);
    const int n = int(found.size());
    // Deleting a digit, or typing only letters, empties the box and keeps the focus on it.
    if (n == 0) {
        boxes[target].clear();
        return {boxes, target};
    }
    if (n == 1) {
        boxes[target] = found.first();
        return {boxes, std::min(target + 1, count - 1)};
    }
    // A code of `count` digits or more fills the row from the first box, wherever it was pasted; a
    // shorter one starts at the edited box. Digits past the last box are dropped: with count 6 and
    // target 4, "123" fills boxes 4 and 5 and the focus stays on 5.
    const int start = n < count ? target : 0;
    int last = start;
    for (int k = 0; k < n && start + k < count; ++k) {
        boxes[start + k] = found[k];
        last = start + k;
    }
    return {boxes, std::min(last + 1, count - 1)};
}

} // namespace quorlai
