/*
 * Drives a CodeTextView with synthetic mouse, keyboard and wheel events and checks selection,
 * copying, accessibility, sideways scrolling and the reuse of shaped lines. Most tests share a
 * fixture that puts the view above a line edit in an active window, because shortcuts and focus
 * changes need a focused widget. Positions are pairs of line and column, both from zero, turned
 * into pixels by `inside`. The growth test uses a view of its own that is never shown and paints
 * it by grabbing.
 */
#include "render/SyntaxHighlighter.h"
#include "start/ThemeManager.h"
#include "support/Wait.h"
#include "ui/kit/CodeTextView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace quorlai;
using quorlai::test::waitUntil;

namespace {

StyledText highlighted(const QString& code, const char* language = "python") {
    return SyntaxHighlighter::highlight(code, QString(language), ThemeManager::currentPalette().syntax, 14);
}

// A point inside the line, just right of the given place.
QPoint inside(const CodeTextView& view, CodeTextView::Position at) {
    // One pixel to the right keeps the point off the boundary with the character before, and half
    // a line height keeps it clear of the neighbouring lines.
    return (view.pointOf(at) + QPointF(1, view.lineHeight() / 2.0)).toPoint();
}

class CodeTextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window owns both widgets as their parent, so the raw pointers need no delete.
        view = new CodeTextView(&window);
        other = new QLineEdit(&window);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(view);
        column->addWidget(other);
        view->setText(highlighted(code));
        window.resize(500, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        // A known old value shows whether a later copy really wrote to the clipboard.
        QApplication::clipboard()->setText("old");
    }
    void copy() { QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier); }

    const QString code = "def add(a, b):\n    return a + b\n\nprint(add(1, 2))";
    QWidget window;
    CodeTextView* view = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(CodeTextViewTest, DragAcrossLinesCopiesExactlyThoseCharacters) {
    QTest::mousePress(view, Qt::LeftButton, {}, inside(*view, {0, 4}));
    QTest::mouseMove(view, inside(*view, {1, 10}));
    QTest::mouseRelease(view, Qt::LeftButton, {}, inside(*view, {1, 10}));
    EXPECT_EQ(view->selectedText(), "add(a, b):\n    return");
    copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "add(a, b):\n    return");

    // Shift extends from where the selection began, over the empty line.
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, inside(*view, {3, 5}));
    copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "add(a, b):\n    return a + b\n\nprint");

    // Dragging backwards selects the same way.
    QTest::mousePress(view, Qt::LeftButton, {}, inside(*view, {3, 5}));
    QTest::mouseMove(view, inside(*view, {2, 0}));
    QTest::mouseRelease(view, Qt::LeftButton, {}, inside(*view, {2, 0}));
    EXPECT_EQ(view->selectedText(), "\nprint");
}

TEST_F(CodeTextViewTest, DoubleClickSelectsAWordAndSelectAllTheWholeCode) {
    // Column 7 lies within "return", which spans columns 4 to 10; the indent is left out.
    QTest::mouseDClick(view, Qt::LeftButton, {}, inside(*view, {1, 7}));
    EXPECT_EQ(view->selectedText(), "return");
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    copy();
    EXPECT_EQ(QApplication::clipboard()->text(), code);
    // A click without a drag selects nothing, and copying nothing leaves the clipboard alone.
    QTest::mouseClick(view, Qt::LeftButton, {}, inside(*view, {0, 2}));
    EXPECT_FALSE(view->hasSelection());
    QApplication::clipboard()->setText("kept");
    copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");
}

TEST_F(CodeTextViewTest, FocusLeavingForAnotherTextClearsTheSelection) {
    view->selectAll();
    other->setFocus();
    EXPECT_FALSE(view->hasSelection());
}

TEST_F(CodeTextViewTest, AccessibleTextIsTheCode) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Value), code);
    EXPECT_EQ(accessible->text(QAccessible::Name), code);
}

// Sideways turns and Shift with the wheel scroll a long line; a plain turn goes on to the page.
TEST_F(CodeTextViewTest, WheelScrollsSidewaysOnlyWhenAsked) {
    view->setText(highlighted(code + "\n" + QString(200, u'x')));
    ASSERT_TRUE(waitUntil(
        [&] { return view->horizontalScrollBar() && view->horizontalScrollBar()->isVisible(); }, 5000))
        << "a long line shows the sideways scroll bar";
    QScrollBar* bar = view->horizontalScrollBar();
    const QPointF at = inside(*view, {0, 0});
    // Returns whether the view accepted the event. An unaccepted wheel event is what Qt passes on
    // to the parent, here standing for the page.
    const auto turn = [&](QPoint angle, Qt::KeyboardModifiers modifiers) {
        QWheelEvent wheel(at, view->mapToGlobal(at), {}, angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
        return wheel.isAccepted();
    };
    EXPECT_FALSE(turn({0, -120}, {}));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(turn({-120, 0}, {}));
    const int afterSideways = bar->value();
    EXPECT_GT(afterSideways, 0);
    // The same vertical turn that was refused above now adds to the offset left by the sideways
    // turn.
    EXPECT_TRUE(turn({0, -120}, Qt::ShiftModifier));
    EXPECT_GT(bar->value(), afterSideways);
}

// A growing block changes only its lines from the first that differs; the others keep their
// shaped layouts. Setting code shapes nothing.
TEST(CodeTextViewGrowthTest, OnlyChangedLinesAreShapedAgain) {
    CodeTextView view;
    view.resize(400, 100);
    view.setText(highlighted("a = 1\nb = 2\nc = 3", "c"));
    for (int i = 0; i < view.lineCount(); ++i)
        EXPECT_FALSE(view.isLaidOut(i));
    const auto laidOut = [&] {
        std::vector<bool> out;
        for (int i = 0; i < view.lineCount(); ++i)
            out.push_back(view.isLaidOut(i));
        return out;
    };
    const struct {
        const char* code;
        std::vector<bool> kept;
    } steps[] = {
        {"a = 1\nb = 2\nc = 3 /* x", {true, true, false}},
        {"a = 1\nb = 2\nc = 3 /* x\ny */", {true, true, true, false}},
        {"a = 1\nb = 2", {true, true}},          // shorter
        {"/* a = 1\nb = 2", {false, false}},     // a comment opened early recolours the rest
        {"/* a = 1\nb = 2", {true, true}},       // the same again changes nothing
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.code);
        view.grab(); // paints, shaping every line
        view.setText(highlighted(step.code, "c"));
        // Read before the next grab, which would shape the lines again. Comparing whole vectors
        // also checks the line count.
        EXPECT_EQ(laidOut(), step.kept);
        EXPECT_EQ(view.text(), step.code);
    }
}

} // namespace
