/*
 * Pins down how Markdown text is cut into blocks, by comparing the parser's result with blocks
 * built by hand. The first test checks the ids of the nodes; the others go through blocks(), which
 * drops the ids and leaves the content. Much of the input is irregular: constructs left open as in
 * a streamed reply, near misses of a syntax, uneven tables and other line ends.
 */
#include "render/MarkdownParser.h"
#include "render/MathSegment.h"

#include <gtest/gtest.h>

using namespace quorlai;
using Kind = MarkdownBlock::Kind;

namespace {

std::vector<MarkdownBlock> blocks(const QString& text) {
    std::vector<MarkdownBlock> out;
    for (const auto& node : MarkdownParser::parse(text))
        out.push_back(node.block);
    return out;
}

TEST(MarkdownParserTest, NodesAreNumberedByPosition) {
    EXPECT_TRUE(MarkdownParser::parse("").empty());
    const auto nodes = MarkdownParser::parse("a\n\nb");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].id, 0);
    EXPECT_EQ(nodes[1].id, 1);
    EXPECT_EQ(nodes[1].block, MarkdownBlock::paragraph("b"));
    // Appending text keeps the ids of the blocks before it.
    const auto longer = MarkdownParser::parse("a\n\nb\n\n- c");
    EXPECT_EQ(longer[1], nodes[1]);
}

struct SingleBlockCase {
    const char* text;
    MarkdownBlock expected;
};

TEST(MarkdownParserTest, OneBlockTexts) {
    // Near misses stay paragraphs: seven hash signs are one too many for a heading, two dashes too
    // few for a break, and twenty digits too many for an item number. A closing fence may be
    // longer than the opening one, and a table's lines do not interrupt a paragraph.
    const std::vector<SingleBlockCase> cases{
        // Headings: a closing run of "#" goes only after a space, so "C#" keeps its sign.
        {"# Learn C#", MarkdownBlock::heading(1, "Learn C#")},
        {"## Title ##", MarkdownBlock::heading(2, "Title")},
        {"### Title #", MarkdownBlock::heading(3, "Title")},
        {"#", MarkdownBlock::heading(1, "")},
        {"####### x", MarkdownBlock::paragraph("####### x")},
        {"#tag", MarkdownBlock::paragraph("#tag")},
        // Thematic breaks beat list items.
        {"- - -", MarkdownBlock::thematicBreak()},
        {"***", MarkdownBlock::thematicBreak()},
        {"_ _ _", MarkdownBlock::thematicBreak()},
        {"--", MarkdownBlock::paragraph("--")},
        {"*stressed* word", MarkdownBlock::paragraph("*stressed* word")},
        {"-item", MarkdownBlock::paragraph("-item")},
        {"1.5 kg", MarkdownBlock::paragraph("1.5 kg")},
        {"99999999999999999999. big", MarkdownBlock::paragraph("99999999999999999999. big")},
        // Fences: an unclosed fence takes the rest of the text, as while a reply streams.
        {"```swift\nlet x = 1\n  indented", MarkdownBlock::codeBlock("swift", "let x = 1\n  indented")},
        {"~~~\na\n~~~~\nafter", MarkdownBlock::codeBlock(std::nullopt, "a")},
        {"```py extra words\nx\n```", MarkdownBlock::codeBlock("py", "x")},
        {"> a\nb", MarkdownBlock::quote({MarkdownBlock::paragraph("a b")})},
        {">> x", MarkdownBlock::quote({MarkdownBlock::quote({MarkdownBlock::paragraph("x")})})},
        {"$$\nx^2\n$$", MarkdownBlock::math("x^2", "$$\nx^2\n$$")},
        {"Intro\n| a | b |\n|---|---|", MarkdownBlock::paragraph("Intro | a | b | |---|---|")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = blocks(QString::fromUtf8(c.text));
        ASSERT_FALSE(result.empty());
        // Just the first block is compared, since a text may go on after it, like the one with a
        // paragraph behind its ~~~ fence.
        EXPECT_EQ(result.front(), c.expected);
    }
}

TEST(MarkdownParserTest, ListItemsKeepMarkersNumbersAndLevels) {
    // The first four indents are none, 2 spaces, a tab and 10 spaces, which give levels 0, 1, 2
    // and 4. Numbered and bulleted items share one list, and the blank line before the last item
    // does not end it.
    const auto list = blocks("1) a\n  2024. was\n\t- tab\n          - deep\n- x\n  more\n\n- after blank");
    ASSERT_EQ(list.size(), 1u);
    const auto& items = list[0].items;
    ASSERT_EQ(items.size(), 6u);
    // The fields are the item's position, its level, whether it is numbered, its number and its
    // text; a bullet has the number 0.
    EXPECT_EQ(items[0], (MarkdownListItem{0, 0, true, 1, "a"}));
    EXPECT_EQ(items[1], (MarkdownListItem{1, 1, true, 2024, "was"}));
    EXPECT_EQ(items[2], (MarkdownListItem{2, 2, false, 0, "tab"}));
    EXPECT_EQ(items[3].level, 4);
    EXPECT_EQ(items[4].text, "x more");

    const auto ended = blocks("- a\n\ntext");
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1], MarkdownBlock::paragraph("text"));
    // Even without a blank line, unindented text ends the list, where an indented line joins the
    // item as in "x more".
    const auto unindented = blocks("- a\nmore");
    ASSERT_EQ(unindented.size(), 2u);
    EXPECT_EQ(unindented[1], MarkdownBlock::paragraph("more"));
    // An indented fence under an item is joined into the item, not opened as code.
    EXPECT_EQ(blocks("- a\n  ```")[0].items[0].text, "a ```");
}

TEST(MarkdownParserTest, TablesPadCutAndAlign) {
    // With two headers, the row of one cell is padded with an empty one and the row of three loses
    // its third.
    const auto result = blocks("| A | B |\n|:--|--:|\n| 1 |\n| 1 | 2 | 3 |\n| x \\| y | \\*z |");
    ASSERT_EQ(result.size(), 1u);
    const auto& table = result[0].table;
    EXPECT_EQ(table.headers, QStringList({"A", "B"}));
    EXPECT_EQ(table.columns,
              (std::vector<MarkdownTable::Column>{MarkdownTable::Column::leading, MarkdownTable::Column::trailing}));
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.rows[0], QStringList({"1", ""}));
    EXPECT_EQ(table.rows[1], QStringList({"1", "2"}));
    // Only "\|" is unescaped in a cell; other backslashes are the cell text's own.
    EXPECT_EQ(table.rows[2], QStringList({"x | y", "\\*z"}));
    // Copied by value, because the list returned by blocks() is gone at the end of the statement.
    // The formula's backslash must survive the cell, or the split below would give another source.
    const auto math = blocks("| Step | Error |\n|---|---|\n| Euler | $O(\\Delta t)$ |")[0].table;
    ASSERT_EQ(math.rows.size(), 1u);
    EXPECT_EQ(math.rows[0][1], "$O(\\Delta t)$");
    EXPECT_EQ(MathSegment::split(math.rows[0][1]), std::vector<MathSegment>{MathSegment::makeMath("O(\\Delta t)", "$O(\\Delta t)$")});

    // Three delimiter cells under two headers still make a table, but their alignments are ignored
    // and both columns fall back to leading.
    const auto mismatched = blocks("| a | b |\n|:-:|---|---|")[0].table;
    EXPECT_EQ(mismatched.columns, std::vector<MarkdownTable::Column>(2, MarkdownTable::Column::leading));
    // The outer pipes are optional, and a single run of dashes is enough under two headers.
    const auto pipeless = blocks("a | b\n---");
    ASSERT_EQ(pipeless[0].kind, Kind::table);
    EXPECT_EQ(pipeless[0].table.headers, QStringList({"a", "b"}));
}

TEST(MarkdownParserTest, QuotesAndDisplayMathEndParagraphs) {
    const auto quote = blocks("> a\n\nb");
    ASSERT_EQ(quote.size(), 2u);
    EXPECT_EQ(quote[0].kind, Kind::quote);
    // A formula on its own line splits the paragraph without blank lines around it. The block
    // holds both the bare formula and its source with the delimiters.
    const auto math = blocks("text\n$$x$$\nmore");
    ASSERT_EQ(math.size(), 3u);
    EXPECT_EQ(math[1], MarkdownBlock::math("x", "$$x$$"));
    // A display formula still streaming takes the rest of the text.
    EXPECT_EQ(blocks("$$\nx")[0], MarkdownBlock::math("x", "$$\nx"));
}

// Display formulas among other blocks: where each ends decides where the next block starts.
TEST(MarkdownParserTest, DisplayMathBlocksAmongOtherLines) {
    struct Case {
        const char* text;
        std::vector<MarkdownBlock> expected;
    };
    // An opener alone on its line reaches across blank lines to its closer. With text after the
    // opener, a blank line before the closer or more text behind it turns the lines into
    // paragraphs instead.
    const std::vector<Case> cases{
        {"$$\nx\n$$\n\n$$\ny\n$$\nafter",
         {MarkdownBlock::math("x", "$$\nx\n$$"), MarkdownBlock::math("y", "$$\ny\n$$"),
          MarkdownBlock::paragraph("after")}},
        {"$$\na\n\nb\n$$\nafter", {MarkdownBlock::math("a\n\nb", "$$\na\n\nb\n$$"), MarkdownBlock::paragraph("after")}},
        {"\\[\nx\n\\]\n# H", {MarkdownBlock::math("x", "\\[\nx\n\\]"), MarkdownBlock::heading(1, "H")}},
        {"$$ a\nb $$\nc", {MarkdownBlock::math("a\nb", "$$ a\nb $$"), MarkdownBlock::paragraph("c")}},
        {"$$ a\n\nb $$", {MarkdownBlock::paragraph("$$ a"), MarkdownBlock::paragraph("b $$")}},
        {"$$ a\nb $$ c $$\nx", {MarkdownBlock::paragraph("$$ a b $$ c $$ x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The full list is compared, so a formula that ends too early or too late also shows in
        // the block after it.
        EXPECT_EQ(blocks(QString::fromUtf8(c.text)), c.expected);
    }
}

// CR LF and lone CR end lines as LF does: fences close and no CR is left in the text.
TEST(MarkdownParserTest, LineEndsOfEveryKind) {
    const QString lf = "# Title\n\nFirst line\nsecond line\n\n```cpp\nint x;\n```\n\n- a\n- b\n\n| A | B |\n|---|---|\n| 1 | 2 |";
    const auto expected = blocks(lf);
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(expected[1], MarkdownBlock::paragraph("First line second line"));
    EXPECT_EQ(expected[2].kind, Kind::codeBlock);
    for (const QString& end : {QStringLiteral("\r\n"), QStringLiteral("\r")}) {
        SCOPED_TRACE(end == "\r" ? "CR" : "CR LF");
        QString text = lf;
        // A CR LF read as two line ends would put a blank line between the first and second lines
        // and split their paragraph.
        text.replace(u'\n', end);
        EXPECT_EQ(blocks(text), expected);
    }
}

} // namespace
