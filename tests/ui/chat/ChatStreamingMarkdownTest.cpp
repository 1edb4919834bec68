#include "render/MarkdownParser.h"
#include "ui/chat/StreamingMarkdown.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

// Texts whose block ends depend on what follows them: lists across blank lines, tables that only
// become tables with their second line, fences and formulas left open, quotes and rules.
const char* const kTexts[] = {
    "# Title\n\nA paragraph\nover two lines.\n\n- one\n- two\n\n  still two\n- three\n\nAfter the list.\n",
    "Name | Size\n--- | ---:\na | 1\nb | 2\n\nText after | not a table\n\n| x |\n|---|\n",
    "Intro\n```python\ndef f():\n    return 1\n```\nbetween\n~~~\nopen fence to the end\n\n# not a heading",
    "$$\n\\int_0^1 x\\,dx\n$$\nafter math\n\n$$ inline display $$\n\n\\[\nx^2\n\\]\n$$ unclosed\n\ntext",
    "> quoted\n> more\n\n> another quote\nlazy line\n\n---\n***\n1. first\n2. second\n   - nested\n10. tenth\n",
    "Setext-like\n===\n\n* star\n+ plus\n\n    indented code?\n\nÜnïcödé — ✓ text\twith tabs\n",
    // A later line that joins or closes what came before it: a list item after a blank line, a
    // formula whose closer comes after a heading, a rule under a paragraph.
    "- a\n\n1. b\n\n  c\n\nd\n",
    "$$ x\n# h\nmore $$\n\n$$ y\n\nz $$\n",
    "text\n---\n\nfirst | second\n---|---\n",
};


// However the text is cut, the blocks equal a parse of the whole text at every step.
TEST(ChatStreamingMarkdown, EqualsAFullParseAtEveryStep) {
    for (const char* raw : kTexts) {
        const QString text = QString::fromUtf8(raw);
        for (qsizetype step : {1, 2, 5, 13, 40}) {
            SCOPED_TRACE(raw);
            SCOPED_TRACE(step);
            StreamingMarkdown stream;
            for (qsizetype end = 0; end <= text.size(); end += step) {
                const QString part = text.left(end);
                stream.update(part);
                ASSERT_EQ(stream.nodes(), MarkdownParser::parse(part)) << "after " << end << " characters";
            }
        }
    }
}

TEST(ChatStreamingMarkdown, OtherChangesParseAgain) {
    StreamingMarkdown stream;
    stream.update("# One\n\nfirst");
    // Not a continuation: the text was replaced.
    EXPECT_EQ(stream.update("Something else\n\n- a"), 0u);
    EXPECT_EQ(stream.nodes(), MarkdownParser::parse("Something else\n\n- a"));
    // Carriage returns end lines as the parser reads them.
    stream.update("a\r\nb\r\n\r\n# c");
    EXPECT_EQ(stream.nodes(), MarkdownParser::parse("a\r\nb\r\n\r\n# c"));
    // An appended piece keeps every block but the last.
    stream.update("# One\n\npara\n\n");
    EXPECT_EQ(stream.update("# One\n\npara\n\nmore"), 1u);
}

} // namespace
} // namespace quorlai
