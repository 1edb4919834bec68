#include "ui/agent/DiffLinesView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QTest>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

DiffLine line(DiffLine::Kind kind, const QString& text, std::optional<int> oldLine,
              std::optional<int> newLine) {
    DiffLine made;
    made.kind = kind;
    made.text = text;
    made.oldLine = oldLine;
    made.newLine = newLine;
    return made;
}

QList<DiffLine> sample() {
    return {line(DiffLine::Kind::context, "int main() {", 1, 1),
            line(DiffLine::Kind::removal, "    return 1;", 2, std::nullopt),
            line(DiffLine::Kind::addition, "    return 0;", std::nullopt, 2),
            line(DiffLine::Kind::context, "}", 3, 3)};
}

// A click and a Shift-click select from one place to the other; Ctrl+C copies the text without the
// numbers and marks.
TEST(DiffLinesViewTest, ClicksSelectAndCtrlCCopiesTheText) {
    DiffLinesView view(sample());
    view.resize(400, view.height());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const int row = view.rowHeight();
    const qreal character = QFontMetricsF(view.font()).horizontalAdvance(u'x');
    const auto at = [&](int line, int column) {
        return QPoint(DiffLinesView::textLeft + int(character * column + character / 4),
                      line * row + row / 2);
    };
    QTest::mouseClick(&view, Qt::LeftButton, {}, at(1, 4));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ShiftModifier, at(2, 10));
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "return 1;\n    return");

    // A click on the gutter lands at the line's start.
    EXPECT_EQ(view.positionAt(QPointF(10, 3 * row + 1)), (DiffLinesView::Position{3, 0}));
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "int main() {\n    return 1;\n    return 0;\n}");
}

// The view is as wide as its widest line, measured alike whether the line is plain ASCII (counted)
// or not (shaped), and a line past the cap is drawn cut short but copied whole.
TEST(DiffLinesViewTest, WidthFollowsTheWidestLineAndLongLinesAreCut) {
    const QString ascii(120, u'a');
    const QString wide = QString(60, QChar(0x4E2D));
    const QString tabbed = QStringLiteral("\t\tx");
    for (const QString& widest : {ascii, wide, tabbed}) {
        DiffLinesView view({line(DiffLine::Kind::addition, "short", std::nullopt, 1),
                            line(DiffLine::Kind::addition, widest, std::nullopt, 2)});
        QTextLayout layout(widest, view.font());
        layout.beginLayout();
        layout.createLine().setLineWidth(1e6);
        layout.endLayout();
        const int expected =
            DiffLinesView::textLeft + qCeil(layout.lineAt(0).naturalTextWidth()) + DiffLinesView::rightMargin;
        EXPECT_NEAR(view.minimumSizeHint().width(), expected, 1) << widest.left(3).toStdString();
    }

    const QString endless(DiffLinesView::shownLineCap + 10, u'z');
    DiffLinesView view({line(DiffLine::Kind::addition, endless, std::nullopt, 1)});
    EXPECT_EQ(view.shownText(0), QString(DiffLinesView::shownLineCap, u'z') + QChar(0x2026));
    view.selectAll();
    EXPECT_EQ(view.selectedText(), endless);
}

} // namespace
