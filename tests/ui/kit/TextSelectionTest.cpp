#include "ui/kit/TextSelection.h"

#include <gtest/gtest.h>

using namespace quorlai;

namespace {

using Position = TextSelection::Position;

const QStringList lines{QStringLiteral("int main() {"), QStringLiteral("    return answer_42;"), QString(),
                        QStringLiteral("}")};
const auto lineText = [](int line) { return lines.at(line); };

} // namespace

TEST(TextSelectionTest, DragSelectsAcrossLinesEitherWay) {
    struct Case {
        const char* name;
        Position press;
        Position to;
    };
    // Dragging down and dragging back up over the same text select the same.
    for (const Case& c : {Case{"down", {0, 4}, {1, 10}}, Case{"up", {1, 10}, {0, 4}}}) {
        SCOPED_TRACE(c.name);
        TextSelection selection;
        selection.press(c.press);
        EXPECT_TRUE(selection.isEmpty());
        EXPECT_TRUE(selection.drag({0, 8}));
        EXPECT_TRUE(selection.drag(c.to));
        selection.release();
        EXPECT_FALSE(selection.drag({3, 1})); // a move after the release selects nothing more
        EXPECT_EQ(selection.start(), (Position{0, 4}));
        EXPECT_EQ(selection.end(), (Position{1, 10}));
        EXPECT_EQ(selection.text(lineText), "main() {\n    return");
        EXPECT_EQ(selection.columnsOn(0, 12), (std::pair{4, 12}));
        EXPECT_EQ(selection.columnsOn(1, 20), (std::pair{0, 10}));
        EXPECT_EQ(selection.columnsOn(2, 0), (std::pair{0, 0}));
        EXPECT_TRUE(selection.selectsBreakAfter(0));
        EXPECT_FALSE(selection.selectsBreakAfter(1));
    }
}

TEST(TextSelectionTest, ShiftPressExtendsFromTheAnchor) {
    TextSelection selection;
    selection.press({1, 4});
    selection.release();
    selection.press({3, 1}, true);
    EXPECT_EQ(selection.text(lineText), "return answer_42;\n\n}");
    // An empty line in the middle keeps its line break.
    EXPECT_EQ(selection.columnsOn(2, 0), (std::pair{0, 0}));
    EXPECT_TRUE(selection.selectsBreakAfter(2));
}

TEST(TextSelectionTest, DoubleClickSelectsTheWord) {
    TextSelection selection;
    EXPECT_TRUE(selection.selectWord({1, 14}, lines.at(1)));
    EXPECT_EQ(selection.text(lineText), "answer_42");
    EXPECT_TRUE(selection.selectWord({0, 5}, lines.at(0)));
    EXPECT_EQ(selection.text(lineText), "main");
    // An empty line has no word: what was selected stays.
    EXPECT_FALSE(selection.selectWord({2, 0}, lines.at(2)));
    EXPECT_EQ(selection.text(lineText), "main");
    selection.selectWord({1, 14}, lines.at(1));
    EXPECT_EQ(selection.text(lineText), "answer_42");
}

TEST(TextSelectionTest, SelectAllCollapseAndWhatSurvivesAnEdit) {
    TextSelection selection;
    selection.selectAll({3, 1});
    EXPECT_EQ(selection.text(lineText), lines.join(u'\n'));
    // The text is cut down to "int main() {" and "    re": each end keeps its place where that still
    // exists, else the nearest that does.
    const auto cutDown = [](int line) { return line == 0 ? 12 : 6; };
    selection.clamp(2, cutDown);
    EXPECT_EQ(selection.start(), (Position{0, 0}));
    EXPECT_EQ(selection.end(), (Position{1, 1}));
    selection.select({1, 18}, {0, 4});
    selection.clamp(2, cutDown);
    EXPECT_EQ(selection.anchor(), (Position{1, 6}));
    EXPECT_EQ(selection.cursor(), (Position{0, 4}));
    selection.collapse();
    EXPECT_TRUE(selection.isEmpty());
    EXPECT_EQ(selection.text(lineText), QString());
    EXPECT_EQ(selection.anchor(), (Position{0, 4}));
}
