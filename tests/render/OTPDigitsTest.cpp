/*
 * Checks how typed or pasted text is spread over a row of digit boxes. otpDigitsFromInput gets the
 * input, the box it went into, the old boxes and their count, and returns the new boxes with the
 * one to focus.
 */
#include "render/OTPDigits.h"

#include <gtest/gtest.h>

using namespace quorlai;

namespace {

struct Case {
    QString input;
    int index;
    QStringList before;
    QStringList after;
    int focus;
};

TEST(OTPDigitsTest, SpreadsInputOverTheBoxes) {
    const QStringList empty(6, QString());
    const QStringList full{"1", "2", "3", "4", "5", "6"};
    // Input without a digit clears its box and keeps the focus. Otherwise the focus moves on by
    // the digits given, up to the last box: "37" at 2 gives 4, "123" at 4 stops at 5 and drops the
    // 3. Six digits or more fill from box 0 wherever they were entered, and an index out of range
    // is clamped, -4 to 0 and 9 to 5.
    const std::vector<Case> cases{
        {"", 3, full, {"1", "2", "3", "", "5", "6"}, 3},
        {"a -", 3, full, {"1", "2", "3", "", "5", "6"}, 3},
        {"x7 ", 2, empty, {"", "", "7", "", "", ""}, 3},
        {"7", 5, empty, {"", "", "", "", "", "7"}, 5},
        {"37", 2, {"", "", "3", "", "9", ""}, {"", "", "3", "7", "9", ""}, 4},
        {"123", 4, empty, {"", "", "", "", "1", "2"}, 5},
        {"12345", 1, empty, {"", "1", "2", "3", "4", "5"}, 5},
        {"654321", 3, empty, {"6", "5", "4", "3", "2", "1"}, 5},
        {"12-34 56", 0, empty, {"1", "2", "3", "4", "5", "6"}, 5},
        {"1234567", 2, empty, {"1", "2", "3", "4", "5", "6"}, 5},
        {"9", -4, empty, {"9", "", "", "", "", ""}, 1},
        {"9", 9, empty, {"", "", "", "", "", "9"}, 5},
        {"٣", 0, {"a7", "xy", "", ""}, {"٣", "", "", "", "", ""}, 1},
        {"5\u0301", 1, empty, {"", "5\u0301", "", "", "", ""}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString() + " @" + std::to_string(c.index));
        const auto [boxes, focus] = otpDigitsFromInput(c.input, c.index, c.before, 6);
        EXPECT_EQ(boxes, c.after);
        EXPECT_EQ(focus, c.focus);
    }
}

TEST(OTPDigitsTest, Normalises) {
    // Each entry is cut to its first digit or emptied, and a short list is padded to the count.
    EXPECT_EQ(normalizedOTPDigits({"a7", "xy", "½"}, 4), QStringList({"7", "", "½", ""}));
    EXPECT_EQ(normalizedOTPDigits({"1", "2", "3", "4", "5", "6", "7", "8"}, 6).size(), 6);
    EXPECT_TRUE(normalizedOTPDigits({"1"}, 0).isEmpty());
}

TEST(OTPDigitsTest, NoBoxesIsNoFault) {
    for (const QString& input : {QString(), QStringLiteral("7"), QStringLiteral("123456")}) {
        const auto [boxes, focus] = otpDigitsFromInput(input, 0, {"1"}, 0);
        EXPECT_TRUE(boxes.isEmpty());
        EXPECT_EQ(focus, 0);
    }
}

} // namespace
