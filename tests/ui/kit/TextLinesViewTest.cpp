#include "ui/kit/TextLinesView.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

TEST(TextLinesModel, SplitsAtLineBreaksOnly) {
    struct Case {
        QString text;
        QStringList lines;
    };
    const std::vector<Case> cases = {
        {"", {""}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\n\n", {"one", ""}},
        {"one\ntwo", {"one", "two"}},
        {"\none", {"", "one"}},
        // A CR LF file reads as a LF one.
        {"one\r\ntwo\r\n", {"one", "two"}},
        // A very long line is shown cut short.
        {QString(TextLinesModel::shownLineCap + 1, u'x') + "\nend",
         {QString(TextLinesModel::shownLineCap, u'x') + QChar(0x2026), "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TextLinesModel model(c.text);
        QStringList lines;
        for (int row = 0; row < model.rowCount(); ++row)
            lines << model.data(model.index(row), Qt::DisplayRole).toString();
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(model.line(model.rowCount()), QString());
    }
}

// Added and removed lines of a diff are tinted; the file lines and the context are not.
TEST(TextLinesModel, TintsTheChangedLinesOfADiff) {
    TextLinesModel model("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n same\n",
                         TextLinesModel::Kind::unifiedDiff);
    std::vector<bool> tinted;
    for (int row = 0; row < model.rowCount(); ++row)
        tinted.push_back(model.data(model.index(row), Qt::BackgroundRole).isValid());
    EXPECT_EQ(tinted, std::vector<bool>({false, false, false, true, true, false}));
    TextLinesModel plain("-old\n");
    EXPECT_FALSE(plain.data(plain.index(0), Qt::BackgroundRole).isValid());
}

// A long text opens at once; Ctrl+C copies the selected lines in order.
TEST(TextLinesView, CopiesTheSelectedLines) {
    QString text;
    for (int i = 0; i < 200000; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    TextLinesView view(text);
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(view.model()->rowCount(), 200000);
    view.selectionModel()->select(view.model()->index(199999, 0), QItemSelectionModel::Select);
    view.selectionModel()->select(view.model()->index(7, 0), QItemSelectionModel::Select);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "line 7\nline 199999");
}

} // namespace
