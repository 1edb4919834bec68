/*
 * Tests inline Markdown from the parsed runs up to the laid-out text with its formulas. The parser
 * tests compare runs and text formats; the layout tests set content on an InlineTextLayout, wait
 * with settle() where formulas must be typeset, then check text, heights, hit tests and pixels.
 * The last two hold quicker paths to a reference: text growing in one layout must match a fresh
 * layout of the same text, and a height told beforehand must match the laid-out one.
 */
#include "render/InlineMarkdown.h"
#include "render/InlineTextLayout.h"
#include "render/MathRenderer.h"
#include "support/TestUtil.h"

#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

using MdRun = InlineMarkdown::Run;

// The fields are filled by position: text, emphasis, strong, code, strikethrough, link address.
// Changing their order in Run breaks these helpers and the cases that build an MdRun directly.
MdRun text(const char* t) { return MdRun{t}; }
MdRun em(const char* t) { return MdRun{t, 1}; }
MdRun strong(const char* t) { return MdRun{t, 0, 1}; }
MdRun code(const char* t) { return MdRun{t, 0, 0, true}; }
MdRun link(const char* t, const char* url) { return MdRun{t, 0, 0, false, false, url}; }

TEST(InlineMarkdownTest, RunsForTheUsualSyntax) {
    // Whole run lists are compared, so neighbouring text of one style has to come out as a single
    // run, as 2 * 3 * 4 does. Syntax that is not completed stays as typed, a link's title is
    // dropped, and code inside a link splits it into three runs that share the address.
    const std::vector<std::pair<const char*, std::vector<MdRun>>> cases{
        {"plain **bold** text", {text("plain "), strong("bold"), text(" text")}},
        {"*a* and _b_", {em("a"), text(" and "), em("b")}},
        {"***both***", {MdRun{"both", 1, 1}}},
        {"`*code*` x", {code("*code*"), text(" x")}},
        // Line breaks in a code span are spaces, and count as spaces when one is trimmed from each end.
        {"`\nx\ny\n` [a\n`b`\nc](u)", {code("x y"), text(" "), link("a\n", "u"), MdRun{"b", 0, 0, true, false, "u"}, link("\nc", "u")}},
        {"[site](https://example.com \"t\")", {link("site", "https://example.com")}},
        {"<https://a.b>", {link("https://a.b", "https://a.b")}},
        // Parentheses in an address nest; the link's own ")" ends it.
        {"[x](https://e.com/a_(b)) and (c)", {link("x", "https://e.com/a_(b)"), text(" and (c)")}},
        {"([x](u))", {text("("), link("x", "u"), text(")")}},
        {"[x](<a b> \"t (1)\")", {link("x", "a b")}},
        {"[x](a(b)", {text("[x](a(b)")}},
        {"~~gone~~", {MdRun{"gone", 0, 0, false, true}}},
        {"snake_case_name", {text("snake_case_name")}},
        {"2 * 3 * 4", {text("2 * 3 * 4")}},
        {"**unclosed", {text("**unclosed")}},
        {"\\*not\\*", {text("*not*")}},
        {"# not a heading\n- nor a list", {text("# not a heading\n- nor a list")}},
        {"\uE0000\uE001 and ١٢", {text("\uE0000\uE001 and ١٢")}},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(InlineMarkdown::parse(QString::fromUtf8(input)), expected);
    }
}

TEST(InlineMarkdownTest, StylesCodeAndLinksFromThePalette) {
    const ThemePalette palette = ThemePalette::quorlai(false);
    const StyledText styled = InlineMarkdown::attributedString("a `b` [c](https://x.y)", AppFonts::Family::inter, 16,
                                                               AppFonts::Weight::regular, palette);
    EXPECT_EQ(styled.text, "a b c");
    // One range per run: "a ", the code b, the space, the link c. Hence index 1 for the code and 3
    // for the link.
    ASSERT_EQ(styled.formats.size(), 4);
    const QTextCharFormat codeFormat = styled.formats[1].format;
    EXPECT_EQ(codeFormat.background().color(), palette.controlBackground);
    EXPECT_EQ(codeFormat.font().pixelSize(), 14);
    const QTextCharFormat linkFormat = styled.formats[3].format;
    EXPECT_EQ(linkFormat.foreground().color(), palette.accent);
    EXPECT_TRUE(linkFormat.fontUnderline());
    EXPECT_EQ(linkFormat.anchorHref(), "https://x.y");
}

// Waits until the layout's formulas are typeset.
void settle(InlineTextLayout& layout) {
    // A formula may have finished before the connection was made, with no further signal to come
    // for it. The refresh before exec takes such results in and goes back to the condition;
    // without it the loop could wait for ever.
    while (layout.hasPendingFormulas()) {
        QEventLoop loop;
        QObject::connect(MathRenderer::notifier(), &MathRenderer::formulaReady, &loop, &QEventLoop::quit);
        if (layout.refreshFormulas())
            continue;
        // The signal may belong to a formula of another layout, so the outer condition is checked
        // again after it. There is no timeout: if no signal comes, the test hangs.
        loop.exec();
        layout.refreshFormulas();
    }
}

TEST(InlineTextLayoutTest, FormulasSitOnTheBaselineAndCopyAsSource) {
    InlineTextLayout layout;
    InlineTextLayout::Options options;
    options.fontSize = 16;
    layout.setContent("Area is $\\pi r^2$ here", options);
    settle(layout);
    EXPECT_EQ(layout.accessibleText(), "Area is \\pi r^2 here");
    EXPECT_EQ(layout.copyText(0, layout.length()), "Area is $\\pi r^2$ here");
    // A typeset formula takes one character position, whatever the length of its source: 8 + 1 + 5
    // = 14 here. copyText takes positions in this shorter text and puts the source back in.
    EXPECT_EQ(layout.length(), QString("Area is ").size() + 1 + QString(" here").size());
    // One line, and a fraction makes its line taller than plain text.
    const qreal plain = layout.layout(600);
    InlineTextLayout tall;
    tall.setContent("x $\\frac{a}{b}$ y", options);
    settle(tall);
    EXPECT_GT(tall.layout(600), plain);
}

TEST(InlineTextLayoutTest, RejectedFormulaShowsItsSource) {
    InlineTextLayout layout;
    layout.setContent("**bold $\\badcommand$ text**", {});
    settle(layout);
    // The bold markers are gone from the copy, but the rejected formula keeps its dollar signs;
    // the accessible text drops those too.
    EXPECT_EQ(layout.copyText(0, layout.length()), "bold $\\badcommand$ text");
    EXPECT_EQ(layout.accessibleText(), "bold \\badcommand text");
}

TEST(InlineTextLayoutTest, PlainTextTakesNoFormulaPath) {
    InlineTextLayout layout;
    layout.setContent("costs $5 and [a link](https://example.com)", {});
    // The lone dollar sign has no partner, so there is nothing to typeset and no need for
    // settle().
    EXPECT_FALSE(layout.hasPendingFormulas());
    EXPECT_EQ(layout.copyText(0, layout.length()), "costs $5 and a link");
    layout.layout(1000);
    EXPECT_GT(layout.naturalWidth(), 50);
}

} // namespace

// A text that grows piece by piece, laid out at one width after each piece as a streamed reply is,
// shows, measures and hit-tests exactly as the same text laid out whole.
TEST(InlineTextLayoutTest, GrowingTextMatchesTheWholeText) {
    const QStringList texts{
        "The **service** keeps a `cache` per request, so repeated calls stay cheap; see "
        "[the guide](https://example.com/guide) for *details* on eviction and sizing. Each entry records "
        "its size, its age and the key it was stored under, and a [second link](https://example.com/b) "
        "that spans the end of one line and the start of another.",
        // A word longer than a line, an emphasis closed only later, right-to-left words inside.
        "Start Averyveryveryverylongwordthatdoesnotfitonanylineatallandkeepsgoingandgoing then *an "
        "emphasis that closes later* and שלום עולם in the middle of a left-to-right line of words.",
        "Hard\nbreaks inside a paragraph that also wraps because this line is long enough to wrap twice "
        "over at the narrow width used here\nand an end.",
    };
    InlineTextLayout::Options options;
    options.lineSpacing = 4;
    options.palette = ThemePalette::quorlai(false);
    constexpr qreal width = 180;
    const auto picture = [](const InlineTextLayout& layout, qreal height) {
        // The 20 extra pixels give a margin of 10 on each side, so ink that spills past the layout
        // is compared too. The fill is needed because a new QImage holds uninitialised pixels.
        QImage image(int(width) + 20, int(height) + 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        layout.draw(&p, QPointF(10, 10), 3, 8, Qt::yellow);
        return image;
    };
    for (const QString& text : texts) {
        InlineTextLayout growing;
        // The bound runs past the end so that the last piece is the whole text: with 12
        // characters, end takes 5, 10 and 15, and left(15) returns all 12.
        for (qsizetype end = 5; end < text.size() + 5; end += 5) {
            const QString part = text.left(end);
            SCOPED_TRACE(part.toStdString());
            // The same object takes piece after piece, while the reference starts afresh. A cut
            // can fall inside a link or emphasis, so a later piece can change the style of text
            // already laid out.
            growing.setContent(part, options);
            const qreal height = growing.layout(width);
            InlineTextLayout whole;
            whole.setContent(part, options);
            ASSERT_EQ(height, whole.layout(width));
            ASSERT_EQ(growing.firstBaseline(), whole.firstBaseline());
            for (qreal y = 0; y < height; y += 7) {
                // Runs from -5 to 184 for a width of 180, so points beyond both edges are
                // hit-tested too.
                for (qreal x = -5; x < width + 5; x += 9) {
                    ASSERT_EQ(growing.cursorAt({x, y}), whole.cursorAt({x, y})) << x << "," << y;
                    ASSERT_EQ(growing.anchorAt({x, y}), whole.anchorAt({x, y})) << x << "," << y;
                }
            }
            ASSERT_EQ(picture(growing, height), picture(whole, height));
            // Asked at other widths in between, it measures as the whole text does there too.
            if (end % 25 == 0) {
                ASSERT_EQ(growing.heightForWidth(90), whole.heightForWidth(90));
                ASSERT_EQ(growing.naturalWidth(), whole.naturalWidth());
                // The questions at other widths must leave no trace: back at 180 the height is the
                // former one.
                ASSERT_EQ(growing.layout(width), height);
            }
        }
    }
}

// Heights told without shaping (short texts measured by their words) equal those of a layout at every
// width, styles and fonts mixed; the width it prefers never makes the text wrap.
TEST(InlineTextLayoutTest, HeightsToldWithoutShapingMatchTheLayout) {
    const QStringList texts{
        "first point about item 7",
        "third point with `inline code` and **bold** and *italic*",
        "[the guide](https://example.com/guide) — “quoted” ~~gone~~ café naïve",
        "Tight kerning: AVAVAV To Ty Wa yo LT",
        "ﬁ ligatures ffi and a long word Averyveryveryverylongword",
    };
    for (const QString& text : texts) {
        for (const auto family : {AppFonts::Family::inter, AppFonts::Family::plusJakartaSans}) {
            InlineTextLayout::Options options;
            options.family = family;
            options.palette = ThemePalette::quorlai(false);
            InlineTextLayout shaped;
            shaped.setContent(text, options);
            const qreal natural = shaped.naturalWidth();
            // A second layout, so that preferredWidth() is asked of one whose natural width has
            // not been measured.
            InlineTextLayout told;
            told.setContent(text, options);
            ASSERT_GE(told.preferredWidth(), natural) << text.toStdString();
            // From half the natural width, where the text has to wrap, to beyond it, where it
            // fits: a natural width of 200 gives 100 to 239 in steps of one pixel.
            for (qreal width = natural * 0.5; width < natural * 1.2; width += 1) {
                SCOPED_TRACE(text.toStdString() + " at " + std::to_string(width));
                // Fresh for each width, so heightForWidth() has no earlier layout to read the
                // answer from.
                InlineTextLayout measured;
                measured.setContent(text, options);
                const qreal height = measured.heightForWidth(width);
                InlineTextLayout laidOut;
                laidOut.setContent(text, options);
                ASSERT_EQ(height, laidOut.layout(width));
                // Laid out after all, it finds the height it told.
                ASSERT_EQ(measured.layout(width), height);
                ASSERT_FALSE(measured.takeHeightCorrection());
            }
        }
    }
}
