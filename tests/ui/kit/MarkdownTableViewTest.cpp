#include "platform/UrlOpener.h"
#include "render/MarkdownParser.h"
#include "render/MathRenderer.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/kit/MarkdownInlineText.h"
#include "ui/kit/MarkdownTableView.h"
#include "ui/kit/MarkdownView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <optional>

using namespace quorlai;
using quorlai::test::waitUntil;

namespace {

std::optional<MarkdownTable> tableOf(const QString& text) {
    for (const MarkdownNode& node : MarkdownParser::parse(text))
        if (node.block.kind == MarkdownBlock::Kind::table)
            return node.block.table;
    return std::nullopt;
}

MarkdownTable parsedTable(const QString& text) {
    const auto table = tableOf(text);
    EXPECT_TRUE(table.has_value()) << text.toStdString();
    return table.value_or(MarkdownTable{});
}

void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Where a cell's text begins, halfway down its first line.
QPointF textStart(const MarkdownTableView& view, int row, int column) {
    const QRect cell = view.cellRect(row, column);
    return QPointF(cell.left() + MarkdownTableView::cellPaddingX + 2, cell.top() + cell.height() / 2.0);
}

// Measured and drawn the same: cells, their places, column widths, heights, and the picture.
void expectSameTable(MarkdownTableView& streamed, MarkdownTableView& whole) {
    ASSERT_EQ(streamed.rowCount(), whole.rowCount());
    ASSERT_EQ(streamed.columnCount(), whole.columnCount());
    for (int c = 0; c < whole.columnCount(); ++c)
        EXPECT_EQ(streamed.columnWidth(c), whole.columnWidth(c)) << "column " << c;
    for (int r = 0; r < whole.rowCount(); ++r) {
        ASSERT_EQ(streamed.cellCount(r), whole.cellCount(r));
        for (int c = 0; c < whole.cellCount(r); ++c) {
            EXPECT_EQ(streamed.cellText(r, c), whole.cellText(r, c));
            EXPECT_EQ(streamed.cellRect(r, c), whole.cellRect(r, c)) << "row " << r << " column " << c;
        }
    }
    for (int width : {120, 600})
        EXPECT_EQ(streamed.heightForWidth(width), whole.heightForWidth(width));
    EXPECT_EQ(streamed.sizeHint().width(), whole.sizeHint().width());
    streamed.resize(600, streamed.heightForWidth(600));
    whole.resize(600, whole.heightForWidth(600));
    EXPECT_EQ(streamed.grab().toImage(), whole.grab().toImage());
}

// A table set piece by piece, then shortened, realigned or widened, measures and draws exactly as a
// table given the same cells at once, and lays out again only the cells a piece changed.
TEST(MarkdownTableViewTest, TableSetAgainEqualsTheWholeTable) {
    const QString text = "| Name | Notes | Qty |\n|:--|:-:|--:|\n| alpha | a **long** note that widens the column | 1 |\n"
                         "| b | [a link](https://example.com) | 22 |\n| c | | 333 |\n";
    std::optional<MarkdownTableView> streamed;
    for (qsizetype end = 1; end <= text.size(); ++end) {
        const auto table = tableOf(text.left(end));
        if (!table)
            continue;
        SCOPED_TRACE(text.left(end).toStdString());
        if (!streamed) {
            streamed.emplace(*table, 15, Qt::black);
        } else {
            streamed->setTable(*table);
            // A piece adds a row or grows a cell, or a column's alignment: at most a row's cells.
            ASSERT_LE(streamed->lastUpdatedCells(), streamed->columnCount());
        }
        MarkdownTableView whole(*table, 15, Qt::black);
        expectSameTable(*streamed, whole);
    }
    ASSERT_TRUE(streamed);
    for (const char* other : {
             "| Name | Notes | Qty |\n|:--|:-:|--:|\n| alpha | short | 1 |\n", // fewer rows, narrower
             "| Name | Notes | Qty |\n|--:|:--|:-:|\n| alpha | short | 1 |\n", // realigned
             "| A | B | C | D |\n|---|---|---|---|\n| 1 | 2 | 3 | a fourth, wider column |\n",
             "| Only |\n|---|\n",
         }) {
        SCOPED_TRACE(other);
        const MarkdownTable table = parsedTable(other);
        streamed->setTable(table);
        MarkdownTableView whole(table, 15, Qt::black);
        expectSameTable(*streamed, whole);
    }
}

TEST(MarkdownTableViewTest, LinksInCellsOpenOnlyForWebAndMail) {
    const MarkdownTable table = parsedTable("| Link |\n|---|\n| [web](https://example.com/a) |\n"
                                           "| [file](file:///etc/passwd) |\n| [mail](mailto:a@b.c) |\n"
                                           "| [app](quorlai://conversation/1) |\n| [plain](http://a.b/c) |\n"
                                           "| no link here |\n");
    MarkdownTableView view(table, 15, Qt::black);
    view.resize(400, view.heightForWidth(400));
    view.show();
    QList<QUrl> opened;
    UrlOpener::setHandlerForTesting([&](const QUrl& url) {
        opened << url;
        return true;
    });
    for (int row = 1; row < view.rowCount(); ++row) {
        mouse(&view, QEvent::MouseButtonPress, textStart(view, row, 0));
        mouse(&view, QEvent::MouseButtonRelease, textStart(view, row, 0));
    }
    // Pressed on a link and released elsewhere, nothing opens.
    mouse(&view, QEvent::MouseButtonPress, textStart(view, 1, 0));
    mouse(&view, QEvent::MouseButtonRelease, textStart(view, 6, 0));
    UrlOpener::setHandlerForTesting({});
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://example.com/a"), QUrl("mailto:a@b.c"), QUrl("http://a.b/c")}));

    // A pointing hand over a link, a text cursor over other text.
    mouse(&view, QEvent::MouseMove, textStart(view, 1, 0));
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    mouse(&view, QEvent::MouseMove, textStart(view, 6, 0));
    EXPECT_EQ(view.cursor().shape(), Qt::IBeamCursor);
}

// A drag selects within the cell it began in, however far it goes; Ctrl+C copies formulas as their
// source; a double click selects a word; a press in another cell starts there.
TEST(MarkdownTableViewTest, SelectionStaysInItsCellAndCopies) {
    const MarkdownTable table = parsedTable("| Term | Value |\n|---|---|\n| energy $E = mc^2$ here | other |\n");
    MarkdownTableView view(table, 15, Qt::black);
    view.resize(500, view.heightForWidth(500));
    view.show();
    const QPointF start = textStart(view, 1, 0) - QPointF(2, 0);
    mouse(&view, QEvent::MouseButtonPress, start);
    mouse(&view, QEvent::MouseMove, textStart(view, 1, 1) + QPointF(200, 0));
    mouse(&view, QEvent::MouseButtonRelease, textStart(view, 1, 1) + QPointF(200, 0));
    EXPECT_EQ(view.selectedText(), "energy $E = mc^2$ here");
    QApplication::clipboard()->setText("old");
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "energy $E = mc^2$ here");

    QMouseEvent twice(QEvent::MouseButtonDblClick, start + QPointF(4, 0), view.mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &twice);
    EXPECT_EQ(view.selectedText(), "energy");

    mouse(&view, QEvent::MouseButtonPress, textStart(view, 1, 1));
    EXPECT_EQ(view.selectedText(), "");
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectedText(), "other");
}

// Wider than the view, the table scrolls sideways with a bar below it; the sideways wheel and Shift
// with the wheel move it, the plain wheel is left to the page around it.
TEST(MarkdownTableViewTest, WideTableScrollsSideways) {
    const MarkdownTable table =
        parsedTable("| First column | Second column with a long header | Third column, longer still |\n"
                    "|---|---|---|\n| a | b | c |\n");
    QScrollArea page;
    page.resize(300, 200);
    page.setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* view = new MarkdownTableView(table, 15, Qt::black);
    column->addWidget(view);
    column->addSpacing(2000);
    page.setWidget(content);
    page.show();
    QApplication::processEvents();
    auto* bar = view->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    const int wide = view->tableSize().width();
    ASSERT_GT(wide, view->width());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), wide - view->width());
    EXPECT_GE(bar->geometry().top(), MarkdownTableView::spaceAbove + view->tableSize().height());
    EXPECT_EQ(view->heightForWidth(view->width()), view->heightForWidth(wide) + bar->height());

    // Whether the table took the wheel: one it leaves goes on to the page (for the system's events).
    const auto wheel = [&](QPoint angle, Qt::KeyboardModifiers modifiers) {
        const QPointF at(20, 20);
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(view, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(wheel(QPoint(0, -120), Qt::NoModifier));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(wheel(QPoint(-120, 0), Qt::NoModifier));
    const int sideways = bar->value();
    EXPECT_GT(sideways, 0);
    EXPECT_EQ(view->cellRect(0, 0).left(), -sideways);
    EXPECT_TRUE(wheel(QPoint(0, -120), Qt::ShiftModifier));
    EXPECT_GT(bar->value(), sideways);
    test::saveScreenshot(page, "kit-table-scrolled");

    // Wide enough, it shows the whole table again with no bar.
    page.resize(wide + 100, 200);
    QApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(view->cellRect(0, 0).left(), 0);
    EXPECT_EQ(view->heightForWidth(view->width()), view->heightForWidth(wide));
}

// A formula typeset after the table was measured and placed widens its column to the formula's real
// width, and the page moves what follows, as for a table built once the formula was ready.
TEST(MarkdownTableViewTest, FormulaTypesetLaterMeasuresTheTableAgain) {
    // Unlike any other test's formula, so that it is not in the cache yet.
    const QString text = "| Case | Cost |\n|---|---|\n| sum | $\\sum_{i=1}^{n} \\frac{i^2}{\\sqrt{i+7}}$ |\n\nAfter.";
    MarkdownView page(15);
    page.resize(600, 400);
    page.show();
    page.setMarkdown(text);
    auto* table = page.findChild<MarkdownTableView*>();
    ASSERT_NE(table, nullptr);
    const int pendingWidth = table->columnWidth(1);
    ASSERT_TRUE(MathRenderer::waitForEngines(60000));
    ASSERT_TRUE(waitUntil([&] { return table->columnWidth(1) != pendingWidth; }, 60000))
        << "the typeset formula widens its column";

    MarkdownView whole(15);
    whole.resize(600, 400);
    whole.show();
    whole.setMarkdown(text);
    auto* wholeTable = whole.findChild<MarkdownTableView*>();
    ASSERT_NE(wholeTable, nullptr);
    EXPECT_EQ(table->tableSize(), wholeTable->tableSize());
    // The page hears of the table's new size through the events it posts.
    for (int i = 0; i < 4; ++i)
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(page.heightForWidth(600), whole.heightForWidth(600));
    const auto after = [](MarkdownView& view) {
        for (auto* text : view.findChildren<MarkdownInlineText*>())
            if (text->markdown() == u"After.")
                return text->geometry();
        return QRect();
    };
    EXPECT_EQ(after(page), after(whole));
}

// Assistive technology reads the table as a table, header and cells, as it is now.
TEST(MarkdownTableViewTest, CellsReachAssistiveTechnology) {
    MarkdownTableView view(parsedTable("| Key | Hits |\n|---|---|\n| a | $x^2$ |\n"), 15, Qt::black);
    view.resize(400, view.heightForWidth(400));
    view.show();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    QAccessibleTableInterface* grid = table->tableInterface();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->columnCount(), 2);
    EXPECT_EQ(table->childCount(), 4);
    EXPECT_EQ(table->child(0)->text(QAccessible::Name), "Key");
    QAccessibleInterface* cell = grid->cellAt(0, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), "x^2");
    EXPECT_EQ(table->indexOfChild(cell), 3);
    const auto headers = cell->tableCellInterface()->columnHeaderCells();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers[0]->text(QAccessible::Name), "Hits");

    view.setTable(parsedTable("| Key | Hits |\n|---|---|\n| a | 1 |\n| b | 2 |\n"));
    EXPECT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(cell->text(QAccessible::Name), "1");
    ASSERT_NE(grid->cellAt(1, 0), nullptr);
    EXPECT_EQ(grid->cellAt(1, 0)->text(QAccessible::Name), "b");
}

} // namespace
