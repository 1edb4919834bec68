/*
 * Pins how text is cut into prose and formula segments, and how whole lines are read as display
 * formulas. Tables of inputs run through MathSegment::split, containsMath and splitIfMath, and the
 * second table holds all three to the same answer for a text. DisplayMath::parse takes a list of
 * lines and a start index, and returns the formula together with the index to read on from.
 */
#include "render/MathSegment.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

using S = MathSegment;

// The whole segment list is compared, so a wrong cut in the prose fails a case as surely as a
// missed formula. A math segment carries the formula without its delimiters and the source it was
// cut from, as "x^2" and "$x^2$".
struct SplitCase {
    const char* text;
    std::vector<MathSegment> expected;
};

TEST(MathSegmentTest, SplitKeepsProseAndFindsFormulas) {
    // An escaped dollar loses its backslash, so \$5 gives "$5", while other escapes such as \*
    // stay as written. A closing "$" does not count after a space or before a digit, which keeps
    // "$x $" and "$x$5" as prose.
    const std::vector<SplitCase> cases{
        {"costs $5 and $10", {S::makeText("costs $5 and $10")}},
        {"$x$5", {S::makeText("$x$5")}},
        {"$$x$$1", {S::makeText("$$x$$1")}},
        {"$ x$", {S::makeText("$ x$")}},
        {"$x $", {S::makeText("$x $")}},
        {"a $x^2$ b", {S::makeText("a "), S::makeMath("x^2", "$x^2$"), S::makeText(" b")}},
        {"\\$5", {S::makeText("$5")}},
        {"\\*a \\`b", {S::makeText("\\*a \\`b")}},
        {"`$x$` and ``$y$", {S::makeText("`$x$` and ``"), S::makeMath("y", "$y$")}},
        {"\\(x\\)", {S::makeMath("x", "\\(x\\)")}},
        {"\\( \\)", {S::makeText("\\( \\)")}},
        {"\\(x", {S::makeText("\\(x")}},
        {"\\\\(x\\\\)", {S::makeText("\\\\(x\\\\)")}},
        {"$$ a $$", {S::makeMath("a", "$$ a $$")}},
        {"\\[a\\] b", {S::makeMath("a", "\\[a\\]"), S::makeText(" b")}},
        // By user-perceived characters: a "$" carrying a combining mark is no delimiter.
        {"$\u0301x$ and $y$", {S::makeText("$\u0301x$ and "), S::makeMath("y", "$y$")}},
        {"$x$\u0301 $", {S::makeText("$x$\u0301 $")}},
        {"$e\u0301t\u00e9$ \U0001F44B", {S::makeMath("e\u0301t\u00e9", "$e\u0301t\u00e9$"), S::makeText(" \U0001F44B")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MathSegment::split(QString::fromUtf8(c.text)), c.expected);
    }
    // "$$a$b$$": the first single "$" after the opener ends the search for "$$".
    const auto tricky = MathSegment::split("$$a$b$$");
    // Rules out only a formula that spans the whole text; where the pieces are cut instead is left
    // open.
    for (const auto& s : tricky) {
        if (s.kind == MathSegment::Kind::math) {
            EXPECT_NE(s.source, "$$a$b$$");
        }
    }
}

// The quick answer must be the split's: prices, escapes, code spans, and marks or joiners that make a
// delimiter part of a larger character, in text that is read by code unit and text that is segmented.
TEST(MathSegmentTest, ContainsMathNeedsARealFormula) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"plain **bold** text", false},
        {"costs $5", false},
        {"$5 and $6", false},
        {"$5 and $6$", true},
        {"Area is $\\pi r^2$ here", true},
        {"costs \\$5 and \\$6", false},
        {"\\$x$", false},
        {"\\\\$x$", true},
        {"\\[x\\]", true},
        {"\\[ \\]", false},
        {"a \\[ b \\( c", false},
        {"\\\\[x\\\\]", false},
        {"`$x$`", false},
        {"``$x$`", true},
        {"`a` $x$ `b`", true},
        {"100 $ and 5$", false},
        {"$x$\u0301", false},
        {"$\u200dx$", false},
        {"$x\u200d$", true},
        {"line\r\n$x$", true},
        {"\u0426\u0435\u043d\u0430 $x$ \u0440\u0443\u0431", true},
        {"\u4ef7\u683c $5 \u6bcf\u6708 \u2705", false},
        {"\U0001F44D\U0001F3FD $x$", true},
        {"caf\u00e9 \\(e\u0301\\)", true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const QString string = QString::fromUtf8(text);
        EXPECT_EQ(MathSegment::containsMath(string), expected);
        const auto segments = MathSegment::split(string);
        // The full split serves as the reference for the quick answer, so the two cannot drift
        // apart unnoticed.
        EXPECT_EQ(std::any_of(segments.begin(), segments.end(), [](const MathSegment& s) { return s.kind == S::Kind::math; }),
                  expected);
        // The page's split gives the whole split for a text with a formula, and nothing for one without.
        EXPECT_EQ(MathSegment::splitIfMath(string), expected ? segments : std::vector<MathSegment>());
    }
}

// The value of next is compared only when a formula is found, so the cases that expect none leave
// it at 0.
struct DisplayCase {
    QStringList lines;
    std::optional<DisplayMath> expected;
    qsizetype next = 0;
};

TEST(MathSegmentTest, DisplayFormulasOverWholeLines) {
    const std::vector<DisplayCase> cases{
        {{"$$", "x^2", "$$"}, DisplayMath{"x^2", "$$\nx^2\n$$"}, 3},
        {{"$$ x^2 $$"}, DisplayMath{"x^2", "$$ x^2 $$"}, 1},
        {{"$$a$$ and $$b$$"}, std::nullopt},
        {{"\\[", "a", "", "b", "\\]"}, DisplayMath{"a\n\nb", "\\[\na\n\nb\n\\]"}, 5},
        {{"$$ a", "", "b $$"}, std::nullopt},
        {{"$$ a", "b $$"}, DisplayMath{"a\nb", "$$ a\nb $$"}, 2},
        {{"text", "$$"}, std::nullopt},
        {{"$$", "x"}, DisplayMath{"x", "$$\nx"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.join(" / ").toStdString());
        // The case led by "text" starts at its second line: an opener with nothing after it is no
        // formula. An opener followed by "x" but never closed does give one, which runs to the
        // last line.
        const qsizetype start = c.lines.first() == "text" ? 1 : 0;
        const auto result = DisplayMath::parse(c.lines, start);
        // The assertion ends the test on a mismatch, so c.expected surely holds a value where it
        // is dereferenced below.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            EXPECT_EQ(result->first, *c.expected);
            EXPECT_EQ(result->second, c.next);
        }
    }
    // Here one line is judged without those after it: a bare opener or a formula closed on the
    // same line opens a block, an unclosed "$$x" does not.
    EXPECT_TRUE(DisplayMath::opensBlock(u"$$"));
    EXPECT_TRUE(DisplayMath::opensBlock(u"\\["));
    EXPECT_TRUE(DisplayMath::opensBlock(u"$$x$$"));
    EXPECT_FALSE(DisplayMath::opensBlock(u"$$x"));
    EXPECT_FALSE(DisplayMath::opensBlock(u"text"));
}

} // namespace
