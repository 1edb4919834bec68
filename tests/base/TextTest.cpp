/*
 * Pins down how text is counted, cut, trimmed and compared by Unicode rules, how numbers are
 * written and read regardless of locale, and how URL parts are percent-encoded. The tests call
 * free functions and compare exact results, so they need no fixture. The one piece of shared state
 * is the process locale, which one test changes and puts back.
 */
#include "base/NumberText.h"
#include "base/Text.h"
#include "base/UrlEncoding.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace quorlai;

TEST(Text, GraphemesCountUserPerceivedCharacters) {
    // Three emoji joined by two zero width joiners: 8 UTF-16 units that count as one grapheme.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    // Two regional indicators form one flag, so these 4 UTF-16 units are one grapheme as well.
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    const QString accented = QStringLiteral("e\u0301");
    EXPECT_EQ(text::graphemeCount(family + accented + flag + "x"), 4);
    EXPECT_EQ(text::graphemePrefix(family + accented + "x", 2), family + accented);
    // A limit beyond the end gives the whole text instead of failing.
    EXPECT_EQ(text::graphemePrefix("ab", 5), "ab");
    EXPECT_EQ(text::graphemePrefix("ab", 0), "");
    EXPECT_EQ(text::graphemeCount(QString()), 0);
    EXPECT_EQ(text::graphemeCount("\r\n"), 1);

    // ASCII is split without ICU up to the first other character; what follows must still join it.
    const struct {
        QString text;
        qsizetype count;
        // The prefix is measured in graphemes, not code units: for "a\r\nb\rc\n" the first two are
        // "a" and the pair "\r\n", three units in all, while the lone "\r" and "\n" later count
        // one each, giving 6.
        QString firstTwo;
    } cases[] = {
        {"Ada Lovelace", 12, "Ad"},
        {"a\r\nb\rc\n", 6, "a\r\n"},
        {"\r\n" + accented, 2, "\r\n" + accented},
        {"ab" + accented + "x", 4, "ab"},
        {"a" + accented + "x", 3, "a" + accented},
        {accented + "bc", 3, accented + "b"},
        {"x" + family + flag + flag, 4, "x" + family},
        {"#\uFE0F\u20E3!", 2, "#\uFE0F\u20E3!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(text::graphemeCount(c.text), c.count);
        EXPECT_EQ(text::graphemePrefix(c.text, 2), c.firstTwo);
    }
}

TEST(Text, TrimsUnicodeWhiteSpaceAndLineBreaks) {
    // Only the ends are trimmed; the space between a and b stays.
    EXPECT_EQ(text::trimmed(QStringLiteral("\u00a0\u2003\t\r\n a b \u2028\u0085\u000b")), "a b");
    EXPECT_EQ(text::trimmed(QStringLiteral("\u200bx")), QStringLiteral("\u200bx")) << "zero width space is no white space";
    EXPECT_EQ(text::trimmed("   "), "");
}

TEST(Text, ComparesUnderCanonicalEquivalence) {
    // One precomposed character equals the letter followed by its combining accent, though the
    // code units differ.
    EXPECT_TRUE(text::canonicallyEqual(QStringLiteral("\u00e9"), QStringLiteral("e\u0301")));
    EXPECT_FALSE(text::canonicallyEqual("e", QStringLiteral("\u00e9")));
    EXPECT_FALSE(text::canonicallyEqual(QStringLiteral("\ufb01"), "fi")) << "compatibility forms stay apart";
}

TEST(NumberText, FormatsInTheCLocaleWhateverTheProcessLocale) {
    // German writes a decimal comma, so code that followed the process locale would give "2,50"
    // below.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(number::fixed(2.5, 2), "2.50");
    EXPECT_EQ(number::fixed(12, 0), "12");
    EXPECT_EQ(number::fixed(-3, 0), "-3");
    // 0.125 is exact in binary and lies halfway between 0.12 and 0.13; the tie goes to the even
    // digit.
    EXPECT_EQ(number::fixed(0.125, 2), "0.12") << "rounds the exact binary value like printf";
    EXPECT_EQ(number::shortest(0.1), "0.1");
    EXPECT_EQ(number::shortest(1e300), "1e+300");
    EXPECT_EQ(number::parseDouble(u"1.5"), 1.5);
    // The locale belongs to the whole process and would otherwise leak into later tests.
    std::setlocale(LC_ALL, "C");
}

TEST(NumberText, ParsesStrictIntegersAndWholeDoubles) {
    struct IntCase {
        const char16_t* text;
        std::optional<qint64> value;
    };
    // A sign and leading zeros are accepted, and both ends of the 64-bit range fit. One above the
    // maximum gives no value instead of wrapping, and so do spaces, separators, fractions and
    // digits outside ASCII.
    for (const auto& c : std::vector<IntCase>{{u"+7", 7},
                                              {u"-0", 0},
                                              {u"007", 7},
                                              {u"-9223372036854775808", std::numeric_limits<qint64>::min()},
                                              {u"9223372036854775807", std::numeric_limits<qint64>::max()},
                                              {u"9223372036854775808", std::nullopt},
                                              {u"", std::nullopt},
                                              {u"+", std::nullopt},
                                              {u"7.0", std::nullopt},
                                              {u" 7", std::nullopt},
                                              {u"1_000", std::nullopt},
                                              {u"\u0667", std::nullopt}}) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(number::parseInt64(QStringView(c.text)), c.value);
    }
    EXPECT_EQ(number::parseDouble(u"12.5"), 12.5);
    EXPECT_EQ(number::parseDouble(u"-1e3"), -1000);
    // Infinity and NaN count as parsed values, so the optional is filled and can be dereferenced.
    EXPECT_TRUE(std::isinf(*number::parseDouble(u"inf")));
    EXPECT_TRUE(std::isnan(*number::parseDouble(u"nan")));
    EXPECT_FALSE(number::parseDouble(u" 1"));
    EXPECT_FALSE(number::parseDouble(u"1 "));
    EXPECT_FALSE(number::parseDouble(u"1a"));
    EXPECT_FALSE(number::parseDouble(u""));
}

TEST(UrlEncoding, EncodesOneComponentWhateverItHolds) {
    EXPECT_EQ(url::encodeComponent("a b/c?d#e&f=g%h"), "a%20b%2Fc%3Fd%23e%26f%3Dg%25h");
    EXPECT_EQ(url::encodeComponent("..-_~Az09"), "..-_~Az09");
    // Characters outside ASCII are encoded as their UTF-8 bytes, here two of them.
    EXPECT_EQ(url::encodeComponent(QStringLiteral("\u00e9")), "%C3%A9");
    // Values are encoded one by one before joining, so the & inside "a&b" cannot start a new
    // parameter.
    EXPECT_EQ(url::query({{"q", "a&b"}, {"limit", "20"}}), "q=a%26b&limit=20");
}
