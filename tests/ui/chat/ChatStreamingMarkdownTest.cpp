#include "render/MarkdownParser.h"
#include "render/MathRenderer.h"
#include "support/Wait.h"
#include "ui/chat/StreamingMarkdown.h"
#include "ui/chat/StreamingMarkdownView.h"
#include "ui/kit/CodeBlockView.h"
#include "ui/kit/MarkdownInlineText.h"
#include "ui/kit/MarkdownListView.h"
#include "ui/kit/MarkdownTableView.h"
#include "ui/kit/MarkdownView.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <tuple>

using quorlai::test::waitUntil;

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

// What a reader sees, in reading order: each text, marker and code block with its place.
std::vector<std::tuple<int, int, std::string>> shown(QWidget& root) {
    QApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    for (int i = 0; i < 4; ++i)
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    std::vector<std::tuple<int, int, std::string>> out;
    auto add = [&](QWidget* w, const QString& text) {
        if (!w->isVisibleTo(&root))
            return;
        const QPoint at = w->mapTo(&root, QPoint(0, 0));
        out.emplace_back(at.y(), at.x(), (text + QStringLiteral(" h%1").arg(w->height())).toStdString());
    };
    for (auto* text : root.findChildren<MarkdownInlineText*>())
        add(text, text->accessibleText());
    for (auto* list : root.findChildren<MarkdownListView*>()) {
        if (!list->isVisibleTo(&root))
            continue;
        for (const auto& marker : list->markers()) {
            const QPoint at = list->mapTo(&root, marker.rect.topLeft());
            out.emplace_back(at.y(), at.x(), (marker.text + QStringLiteral(" h%1").arg(marker.rect.height())).toStdString());
        }
    }
    for (auto* code : root.findChildren<CodeBlockView*>())
        add(code, code->code());
    // A table draws its cells itself.
    for (auto* table : root.findChildren<MarkdownTableView*>()) {
        if (!table->isVisibleTo(&root))
            continue;
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int c = 0; c < table->cellCount(r); ++c) {
                const QRect cell = table->cellRect(r, c);
                const QPoint at = table->mapTo(&root, cell.topLeft());
                out.emplace_back(at.y(), at.x(),
                                 (table->cellText(r, c) + QStringLiteral(" h%1").arg(cell.height())).toStdString());
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What a view given the whole text at once shows, 600 points wide.
std::vector<std::tuple<int, int, std::string>> shownWhole(const QString& text) {
    QWidget box;
    MarkdownView whole(16, &box);
    whole.setMarkdown(text);
    box.resize(600, whole.heightForWidth(600));
    whole.resize(box.size());
    box.show();
    return shown(box);
}

// Streamed piece by piece, the reply looks exactly as when shown whole, while the blocks that grow
// (list items, table rows, quotes, code) keep their widgets.
TEST(ChatStreamingMarkdown, StreamedViewMatchesAViewOfTheWholeText) {
    const QString text = QString::fromUtf8(
        "# Plan\n\nIntro with **bold** text.\n\n- one\n- two\n  - nested under two\n3. three\n\n"
        "| Key | Hits |\n|:----|----:|\n| a | 1 |\n| b | 22 |\n\n> quoted\n> more quoted\n\n"
        "```cpp\nint x = 1;\nint y = 2;\n```\n\n---\n\nThe end.");
    StreamingMarkdownView streamed(16);
    streamed.resize(600, 400);
    streamed.show();
    QPointer<MarkdownInlineText> firstItem;
    QPointer<MarkdownTableView> table;
    for (qsizetype end = 7; end < text.size() + 7; end += 7) {
        const QString part = text.left(end);
        SCOPED_TRACE(part.toStdString());
        streamed.setText(part);
        streamed.resize(600, streamed.heightForWidth(600));
        // A list or table keeps the widgets of what it already showed.
        for (auto* t : streamed.findChildren<MarkdownInlineText*>()) {
            if (!firstItem && t->markdown() == u"one")
                firstItem = t;
        }
        for (auto* t : streamed.findChildren<MarkdownTableView*>())
            if (!table && t->rowCount() > 1 && t->cellText(1, 0) == u"a")
                table = t;
        // A replaced widget is hidden at once and deleted later.
        if (part.contains(u"three")) {
            ASSERT_TRUE(firstItem && firstItem->isVisibleTo(&streamed));
        }
        if (part.contains(u"| b |")) {
            ASSERT_TRUE(table && table->isVisibleTo(&streamed));
            // A piece adds a row or grows a cell: the other cells are not laid out again.
            ASSERT_LE(table->lastUpdatedCells(), table->columnCount());
        }
        ASSERT_EQ(shown(streamed), shownWhole(part));
    }
}

// A formula typeset after its page was measured and placed makes the paragraph taller: the page is
// measured again and what follows moves, as in a view built once the formula was ready.
TEST(ChatStreamingMarkdown, FormulaTypesetLaterMovesWhatFollows) {
    // Unlike any other test's formula, so that it is not in the cache yet.
    const QString text = QStringLiteral("# Sum\n\nThe ratio $\\frac{\\sum_{k=1}^{n} k^3}{\\prod_{j=2}^{m} j}$ and on."
                                        "\n\nAfter the formula.\n\n- one\n- two\n\nEnd.\n\n") +
                         QStringLiteral("Para.\n\n").repeated(int(StreamingMarkdownView::pageSize));
    StreamingMarkdownView streamed(16);
    streamed.resize(600, 400);
    streamed.show();
    streamed.setText(text);
    ASSERT_TRUE(std::ranges::any_of(streamed.findChildren<MarkdownInlineText*>(),
                                    [](auto* t) { return t->hasPendingFormulas(); }));
    const auto before = shown(streamed);
    ASSERT_TRUE(MathRenderer::waitForEngines(60000));
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::ranges::none_of(streamed.findChildren<MarkdownInlineText*>(),
                                        [](auto* t) { return t->hasPendingFormulas(); });
        },
        60000))
        << "every formula is typeset";
    streamed.resize(600, streamed.heightForWidth(600));
    const auto after = shown(streamed);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, shownWhole(text));
}

} // namespace
} // namespace quorlai
