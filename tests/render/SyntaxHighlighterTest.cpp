/*
 * Checks that highlighting keeps the text whole and colours the right pieces for each language.
 * The helper turns the format ranges of a StyledText back into pieces with role names, so the
 * expectations read as lists of tokens instead of offsets and colours.
 */
#include "render/SyntaxHighlighter.h"

#include <gtest/gtest.h>

using namespace quorlai;

namespace {

// The highlighted text as (piece, colour role) pairs, roles named after the palette.
std::vector<std::pair<QString, QString>> tokens(const QString& code, const char* language) {
    const SyntaxPalette& p = SyntaxPalette::xcodeLight();
    // The first role with a matching colour wins, so the order decides the name wherever a palette
    // uses one colour twice.
    const std::vector<std::pair<QColor, QString>> roles{{p.plain, "plain"},     {p.keyword, "keyword"},
                                                        {p.string, "string"},   {p.number, "number"},
                                                        {p.comment, "comment"}, {p.type, "type"}};
    const StyledText styled =
        SyntaxHighlighter::highlight(code, language ? std::optional<QString>(language) : std::nullopt, p, 14);
    std::vector<std::pair<QString, QString>> out;
    for (const auto& range : styled.formats) {
        const QColor color = range.format.foreground().color();
        // A colour outside the role list stays "?", which makes the comparison fail visibly.
        QString role = "?";
        for (const auto& [c, name] : roles)
            if (c == color) {
                role = name;
                break;
            }
        if (color == p.literal && role == "keyword")
            role = "keyword/literal"; // xcodeLight shares the two colours
        out.emplace_back(styled.text.mid(range.start, range.length), role);
    }
    return out;
}

using T = std::vector<std::pair<QString, QString>>;

TEST(SyntaxHighlighterTest, NeverDropsACharacter) {
    // These inputs end inside a comment or hold an unclosed string, a line break within backticks,
    // an emoji of several code units or a CRLF, where a scanner could easily skip or repeat a
    // character.
    for (const QString& code : {QString(), QString("let s = \"a\\\"b\" // c\n/* open"), QString("x = `multi\nline`"),
                               QString("é👍🏽 \r\n½ 1_000 0x1F 'unterminated\nnext")}) {
        const StyledText styled = SyntaxHighlighter::highlight(code, "js", SyntaxPalette::oneDark(), 14);
        EXPECT_EQ(styled.text, code);
    }
    EXPECT_TRUE(SyntaxHighlighter::highlight("", std::nullopt, SyntaxPalette::oneDark(), 14).formats.isEmpty());
}

TEST(SyntaxHighlighterTest, TokensByLanguage) {
    // Without a language numbers are still coloured, but "let" is no keyword.
    EXPECT_EQ(tokens("let 5", nullptr), (T{{"let ", "plain"}, {"5", "number"}}));
    EXPECT_EQ(tokens("\"a\\\"b\" // c\nx", "swift"),
              (T{{"\"a\\\"b\"", "string"}, {" ", "plain"}, {"// c", "comment"}, {"\nx", "plain"}}));
    // An unclosed block comment runs to the end of the text.
    EXPECT_EQ(tokens("a /* b", "c"), (T{{"a ", "plain"}, {"/* b", "comment"}}));
    // An unclosed quote ends at the line break, so one stray quote cannot colour the lines after
    // it; the backtick string in the next check does cross lines.
    EXPECT_EQ(tokens("'a\nb", "python"), (T{{"'a", "string"}, {"\nb", "plain"}}));
    EXPECT_EQ(tokens("`a\nb` c", "javascript"), (T{{"`a\nb`", "string"}, {" c", "plain"}}));
    EXPECT_EQ(tokens("True None Foo", "python"),
              (T{{"True", "keyword/literal"}, {" ", "plain"}, {"None", "keyword/literal"}, {" ", "plain"},
                 {"Foo", "type"}}));
    // A capitalised word counts as a type in Python but not in bash, so the rule depends on the
    // language.
    EXPECT_EQ(tokens("Foo", "bash"), (T{{"Foo", "plain"}}));
    EXPECT_EQ(tokens("SELECT NULL", "sql"), (T{{"SELECT", "keyword/literal"}, {" ", "plain"}, {"NULL", "keyword/literal"}}));
    // The same word is a type in C and a keyword or literal in SQL.
    EXPECT_EQ(tokens("NULL", "c"), (T{{"NULL", "type"}}));
    EXPECT_EQ(tokens("Self @Published", "swift"), (T{{"Self", "keyword/literal"}, {" @Published", "plain"}}));
    // Digits inside a word start no number, so x1F stays plain although 0x1F is one.
    EXPECT_EQ(tokens("0x1F x1F ½", "go"),
              (T{{"0x1F", "number"}, {" x1F ", "plain"}, {"½", "number"}}));
    // The last backslash has no character to escape, and the string must still stop at the end of
    // the text.
    EXPECT_EQ(tokens("\"ends\\", "json"), (T{{"\"ends\\", "string"}}));
}

TEST(SyntaxHighlighterTest, EqualColoursMergeIntoOneRun) {
    // In xcodeLight keywords and literals share one colour.
    const StyledText styled = SyntaxHighlighter::highlight("nil", "ruby", SyntaxPalette::xcodeLight(), 14);
    // Adjacent pieces of one colour are expected as a single range, so the number of ranges is not
    // the number of tokens.
    EXPECT_EQ(styled.formats.size(), 1);
    const StyledText merged = SyntaxHighlighter::highlight("1true", std::nullopt, SyntaxPalette::githubLight(), 14);
    EXPECT_EQ(merged.formats.size(), 1);
}

TEST(SyntaxHighlighterTest, DisplayNames) {
    // Names are trimmed and matched without regard to case; a blank name counts as none.
    EXPECT_EQ(SyntaxHighlighter::displayName(QString(" JS ")), "JavaScript");
    EXPECT_EQ(SyntaxHighlighter::displayName(QString("scala")), "Scala");
    EXPECT_EQ(SyntaxHighlighter::displayName(QString("c#")), "C#");
    EXPECT_EQ(SyntaxHighlighter::displayName(QString("  ")), std::nullopt);
    EXPECT_EQ(SyntaxHighlighter::displayName(std::nullopt), std::nullopt);
}

} // namespace
