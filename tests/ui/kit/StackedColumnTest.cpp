#include "ui/kit/StackedColumn.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

// As high as its area needs at a width; counts how often it is measured.
class AreaBlock : public QWidget {
public:
    AreaBlock(int area, QWidget* parent) : QWidget(parent), area(area) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        ++measured;
        return area / width;
    }
    QSize sizeHint() const override { return {area / 10, 10}; }

    int area;
    mutable int measured = 0;
};

struct Column {
    QWidget host;
    StackedColumn column{5};
    std::vector<AreaBlock*> blocks;

    explicit Column(std::initializer_list<int> areas) {
        for (int area : areas) {
            blocks.push_back(new AreaBlock(area, &host));
            blocks.back()->show();
            column.append(blocks.back());
        }
    }
    int measured() const {
        int total = 0;
        for (const AreaBlock* b : blocks)
            total += b->measured;
        return total;
    }
};

TEST(StackedColumnTest, StacksShownChildrenWithSpacingBetween) {
    Column c{1000, 2000, 3000, 4000};
    c.blocks[2]->hide();
    // At 100 points: 10, 20, (hidden), 40, with spacing only between the shown ones.
    EXPECT_EQ(c.column.heightForWidth(100), 10 + 5 + 20 + 5 + 40);
    EXPECT_EQ(c.column.place(QRect(7, 3, 100, 0)), 80);
    EXPECT_EQ(c.blocks[0]->geometry(), QRect(7, 3, 100, 10));
    EXPECT_EQ(c.blocks[1]->geometry(), QRect(7, 18, 100, 20));
    EXPECT_EQ(c.blocks[3]->geometry(), QRect(7, 43, 100, 40));
    EXPECT_EQ(c.column.widestHint(), 400);
    // Nothing shown, nothing high.
    Column none{1000};
    none.blocks[0]->hide();
    EXPECT_EQ(none.column.heightForWidth(100), 0);
    EXPECT_EQ(Column{}.column.place(QRect(0, 0, 100, 0)), 0);
}

// A changed child is measured again alone, at the width shown and at the other widths asked, and
// only the children after it move.
TEST(StackedColumnTest, MeasuresAndMovesOnlyFromTheChangedChild) {
    Column c{1000, 2000, 3000, 4000};
    c.column.place(QRect(0, 0, 100, 0));
    c.column.heightForWidth(50);
    const int measured = c.measured();
    EXPECT_EQ(c.column.place(QRect(0, 0, 100, 0)), 10 + 20 + 30 + 40 + 15);
    EXPECT_EQ(c.column.heightForWidth(50), 20 + 40 + 60 + 80 + 15);
    EXPECT_EQ(c.measured(), measured);

    c.blocks[1]->area = 4000;
    c.column.invalidate(1);
    const QRect first = c.blocks[0]->geometry();
    EXPECT_EQ(c.column.place(QRect(0, 0, 100, 0)), 10 + 40 + 30 + 40 + 15);
    EXPECT_EQ(c.column.lastMeasuredCount(), 1);
    EXPECT_EQ(c.blocks[0]->geometry(), first);
    EXPECT_EQ(c.blocks[2]->geometry(), QRect(0, 60, 100, 30));
    EXPECT_EQ(c.column.heightForWidth(50), 20 + 80 + 60 + 80 + 15);
    EXPECT_EQ(c.measured(), measured + 2);

    // Children added, put in another's place and taken away.
    c.blocks.push_back(new AreaBlock(500, &c.host));
    c.blocks.back()->show();
    c.column.insert(0, c.blocks.back());
    EXPECT_EQ(c.column.indexOf(c.blocks.back()), 0);
    EXPECT_EQ(c.column.place(QRect(0, 0, 100, 0)), 5 + 10 + 40 + 30 + 40 + 20);
    EXPECT_EQ(c.blocks[0]->geometry().top(), 10);
    c.column.erase(1);
    EXPECT_EQ(c.column.indexOf(c.blocks[0]), -1);
    c.blocks.push_back(new AreaBlock(100, &c.host));
    c.blocks.back()->show();
    c.column.replace(3, c.blocks.back());
    EXPECT_EQ(c.column.place(QRect(0, 0, 100, 0)), 5 + 40 + 30 + 1 + 15);
    EXPECT_EQ(c.blocks.back()->geometry(), QRect(0, 90, 100, 1));
    EXPECT_EQ(c.column.heightForWidth(50), 10 + 80 + 60 + 2 + 15);
}

// A space holds a place of its height at every width, with spacing like a child, and turns into a
// widget and back without moving what stands before it.
TEST(StackedColumnTest, SpacesHoldPlacesForWidgetsNotBuilt) {
    Column c{1000, 2000};
    c.column.insertSpace(1, 25);
    c.column.insertSpace(3, 7);
    EXPECT_EQ(c.column.at(1), nullptr);
    EXPECT_EQ(c.column.heightForWidth(50), 20 + 25 + 40 + 7 + 15);
    EXPECT_EQ(c.column.place(QRect(0, 0, 100, 0)), 10 + 25 + 20 + 7 + 15);
    EXPECT_EQ(c.column.placedTop(1), 15);
    EXPECT_EQ(c.blocks[1]->geometry(), QRect(0, 45, 100, 20));
    EXPECT_EQ(c.column.placedTop(3), 70);
    EXPECT_EQ(c.column.widestHint(), 200);

    c.blocks.push_back(new AreaBlock(300, &c.host));
    c.blocks.back()->show();
    c.column.replace(1, c.blocks.back());
    EXPECT_EQ(c.column.place(QRect(0, 0, 100, 0)), 10 + 3 + 20 + 7 + 15);
    EXPECT_EQ(c.blocks.back()->geometry(), QRect(0, 15, 100, 3));
    EXPECT_EQ(c.blocks[1]->geometry(), QRect(0, 23, 100, 20));
    c.column.replaceWithSpace(1, 40);
    EXPECT_EQ(c.column.indexOf(c.blocks.back()), -1);
    EXPECT_EQ(c.column.place(QRect(0, 0, 100, 0)), 10 + 40 + 20 + 7 + 15);
    EXPECT_EQ(c.blocks[0]->geometry(), QRect(0, 0, 100, 10));
    EXPECT_EQ(c.blocks[1]->geometry(), QRect(0, 60, 100, 20));
    c.column.erase(1);
    EXPECT_EQ(c.column.place(QRect(0, 0, 100, 0)), 10 + 20 + 7 + 10);
}

} // namespace
