/*
 * Checks how the kit's widgets behave when used: the composer, focus ring, buttons, picker,
 * Markdown and code views, form controls, digit fields and pop-up activation. The tests build
 * their own widgets, send them synthetic input and compare state, geometry or grabbed pixels.
 * Changes that arrive through the event loop are awaited with waitUntil or processEvents before
 * they are checked. Some tests touch state shared by the process, such as the clipboard and the
 * link handler; the handler captures locals, so it is cleared before they go out of scope.
 */
#include "platform/UrlOpener.h"
#include "render/MarkdownParser.h"
#include "start/ThemeManager.h"
#include "start/UserDefaults.h"
#include "support/Wait.h"
#include "ui/kit/CodeBlockView.h"
#include "ui/kit/CodeTextView.h"
#include "ui/kit/ComposerTextView.h"
#include "ui/kit/FlatIconButton.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/MarkdownDisplayMathView.h"
#include "ui/kit/MarkdownInlineText.h"
#include "ui/kit/MarkdownListView.h"
#include "ui/kit/MarkdownView.h"
#include "ui/kit/OTPDigitFields.h"
#include "ui/kit/PopupActivation.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/ToolbarPicker.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace quorlai;
using quorlai::test::waitUntil;

namespace {

TEST(ComposerTextViewTest, ReturnSendsAndModifiersAddLines) {
    ComposerTextView composer;
    int sent = 0;
    composer.onSubmit = [&] { ++sent; };
    composer.show();
    QTest::keyClick(&composer, Qt::Key_Return);
    EXPECT_EQ(sent, 1); // an empty prompt reaches the owner, who decides
    QTest::keyClicks(&composer, "a");
    // Each of the three modified Returns adds one break to the "a" typed before and none of them
    // submits, so `sent` stays at 1.
    for (auto modifier : {Qt::ShiftModifier, Qt::AltModifier, Qt::ControlModifier})
        QTest::keyClick(&composer, Qt::Key_Return, modifier);
    EXPECT_EQ(sent, 1);
    // A break may be held as a newline or as a paragraph separator, so both are counted; together
    // they must make three.
    EXPECT_EQ(composer.text().count(u'\n') + composer.text().count(QChar(0x2029)), 3);
    // The keypad's Enter comes with a modifier of its own, which must not be taken for one that
    // adds a line.
    QTest::keyClick(&composer, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sent, 2);

    // With editing off, Return no longer submits and typed letters are dropped.
    composer.setEditingEnabled(false);
    QTest::keyClick(&composer, Qt::Key_Return);
    QTest::keyClicks(&composer, "zz");
    EXPECT_EQ(sent, 2);
    EXPECT_FALSE(composer.text().contains("zz"));
}

// The ring the app installs follows the keyboard focus, drawn in the theme's focus colour around the
// control; a button pressed with the mouse gets none, a text field always does.
// A pixel the focus ring drew: its colour, give or take antialiasing.
bool inRingColour(const QColor& drawn) {
    // Each channel may differ by up to 39, so a ring channel of 100 accepts 61 to 139. All three
    // must fit for the pixel to count as ring.
    const QColor ring = ThemeManager::currentPalette().focusRing;
    return qAbs(drawn.red() - ring.red()) < 40 && qAbs(drawn.green() - ring.green()) < 40 &&
           qAbs(drawn.blue() - ring.blue()) < 40;
}

TEST(FocusRingTest, FollowsTheKeyboardFocus) {
    FocusRing::install();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // The margins leave room for a ring outside the controls, where ringAround looks for it.
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* field = new QLineEdit(&window);
    auto* first = new QPushButton(QStringLiteral("First"), &window);
    auto* second = new QPushButton(QStringLiteral("Second"), &window);
    column->addWidget(field);
    column->addWidget(first);
    column->addWidget(second);
    window.resize(240, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Three things must hold: the ring targets this control, it encloses it, and the pixel two to
    // the left of its edge at mid-height has the ring's colour. The control's geometry is in its
    // parent's coordinates, which fit the window's image only because the controls are direct
    // children of the window.
    const auto ringAround = [&](QWidget* control) {
        FocusRing* ring = FocusRing::shown();
        if (!ring || ring->target() != control || !ring->geometry().contains(control->geometry()))
            return false;
        const QImage image = window.grab().toImage();
        const QPoint edge(control->geometry().left() - 2, control->geometry().center().y());
        return inRingColour(image.pixelColor(edge));
    };

    // The mouse reason is deliberate: a text field shows its ring even when the mouse gave it the
    // focus.
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return ringAround(field); })) << "a text field shows its ring";
    // From here the focus moves by keyboard, so the two push buttons get their ring as well.
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return first->hasFocus(); })) << "Tab moves on";
    EXPECT_TRUE(ringAround(first));
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return ringAround(second); })) << "the ring follows the next Tab";
    // A click shows where it went by itself.
    QTest::mousePress(first, Qt::LeftButton);
    EXPECT_TRUE(first->hasFocus());
    EXPECT_FALSE(FocusRing::shown());
    QTest::mouseRelease(first, Qt::LeftButton);
}

// A field that fills its box, as the composer's does, has no room for a ring outside it: the ring is
// drawn just inside, along every edge, not cut down to dots at its corners.
TEST(FocusRingTest, AFieldFillingItsBoxIsRingedInside) {
    FocusRing::install();
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(20, 20, 20, 20);
    auto* box = new QWidget(&window);
    auto* inBox = new QHBoxLayout(box);
    // Without margins the field covers the whole box, so nothing of a ring drawn outside it could
    // appear in a grab of the box.
    inBox->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit(box);
    inBox->addWidget(field);
    row->addWidget(box);
    window.resize(240, 80);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return FocusRing::shown() && FocusRing::shown()->target() == field; }));
    // Grabs the box rather than the window, so the field's geometry, which is relative to the box,
    // can be used directly as pixel positions.
    const auto ringed = [&](QPoint at) { return inRingColour(box->grab().toImage().pixelColor(at)); };
    const QRect r = field->geometry();
    // The middle of each side, one pixel in. QRect's right and bottom are the last column and row
    // inside it, hence minus one there and plus one at the left and top. Corners are avoided, as a
    // ring cut down to its corners would pass there.
    const QPoint edges[] = {QPoint(r.left() + 1, r.center().y()), QPoint(r.right() - 1, r.center().y()),
                            QPoint(r.center().x(), r.top() + 1), QPoint(r.center().x(), r.bottom() - 1)};
    // The edges are awaited together, then checked one by one below. The failure here is not
    // fatal, so the loop still runs and names the edges that lack the ring.
    if (!waitUntil([&] { return std::ranges::all_of(edges, ringed); }))
        ADD_FAILURE() << "the ring is not drawn along every edge";
    for (const QPoint at : edges)
        EXPECT_TRUE(ringed(at)) << "ring at " << at.x() << "," << at.y();
}

TEST(ComposerTextViewTest, ReturnWhileComposingCommitsInsteadOfSending) {
    ComposerTextView composer;
    int sent = 0;
    composer.onSubmit = [&] { ++sent; };
    composer.show();
    // Preedit text is what an input method shows before it is committed; it is not yet part of the
    // document.
    QInputMethodEvent preedit("にほん", {});
    QApplication::sendEvent(&composer, &preedit);
    // The first Return turns the preedit into text without sending. The second finds nothing being
    // composed and sends.
    QTest::keyClick(&composer, Qt::Key_Return);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(composer.text(), "にほん");
    QTest::keyClick(&composer, Qt::Key_Return);
    EXPECT_EQ(sent, 1);
}

TEST(ComposerTextViewTest, PasteGoesToTheOwnerFirst) {
    ComposerTextView composer;
    bool take = true;
    int offered = 0;
    // The owner's answer decides: true means it took the paste and the composer inserts nothing,
    // false lets the composer insert the text itself.
    composer.onPasteAttachments = [&](const QMimeData*) {
        ++offered;
        return take;
    };
    // The clipboard takes ownership of the data. It offers both HTML and plain text, and the
    // composer must end up with "pasted" without the tags.
    auto* mime = new QMimeData;
    mime->setText("pasted");
    mime->setHtml("<b>pasted</b>");
    QApplication::clipboard()->setMimeData(mime);
    composer.paste();
    EXPECT_EQ(composer.text(), "");
    take = false;
    composer.paste();
    EXPECT_EQ(composer.text(), "pasted");
    // The owner was asked on both pastes, also on the one it declined.
    EXPECT_EQ(offered, 2);
}

TEST(ComposerTextViewTest, HeightStaysWithinItsLimits) {
    ComposerTextView composer;
    composer.resize(300, 100);
    composer.setHeightLimits(40, 120);
    composer.show();
    QCoreApplication::processEvents();
    EXPECT_GE(composer.measuredHeight(), 40);
    // Forty lines need far more than 120, so the measured height stops at the upper limit; the
    // empty text below brings it back to the lower one.
    composer.setText(QString("line\n").repeated(40));
    QCoreApplication::processEvents();
    EXPECT_EQ(composer.measuredHeight(), 120);
    composer.setText("");
    QCoreApplication::processEvents();
    EXPECT_EQ(composer.measuredHeight(), 40);
    EXPECT_EQ(composer.textCursor().position(), 0);
}

// The editor's text takes the theme's colour as the theme changes; its bar is the app's slim one.
TEST(ComposerTextViewTest, TextTakesTheThemesColour) {
    // Declared before the window, so it is destroyed after the composer that follows its theme.
    ThemeManager manager([] { return false; });
    manager.setTheme(AppTheme::quorlaiLight);
    QWidget window;
    auto* composer = new ComposerTextView(&window);
    window.show();
    EXPECT_EQ(composer->palette().color(QPalette::Text), manager.palette().textPrimary);
    manager.setTheme(AppTheme::quorlaiDark);
    // The new colour may arrive through the event loop, so it is awaited; the light theme's colour
    // was checked directly after showing.
    ASSERT_TRUE(waitUntil([&] {
        return composer->palette().color(QPalette::Text) == manager.palette().textPrimary;
    })) << "the dark theme's text colour";
    QScrollBar* bar = composer->verticalScrollBar();
    EXPECT_EQ(bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar), 8);
}

// A flat button fills its hover colour only while the mouse is over it.
TEST(FlatIconButtonTest, FillsItsHoverColourUnderTheMouse) {
    const QColor hover(200, 0, 0);
    QWidget window;
    window.resize(120, 80);
    auto* button = new FlatIconButton(
        6, [&](const ThemePalette&) { return hover; }, {}, &window);
    // The button covers 40 to 72 across and 20 to 52 down, so the window point (56, 36) used below
    // is its centre, (16, 16) in its own grab, and (4, 4) lies outside it.
    button->setGeometry(40, 20, 32, 32);
    window.show();
    QWindow* handle = window.windowHandle();
    // Mouse moves are sent to the native window, so it has to exist and be exposed first.
    ASSERT_TRUE(handle && waitUntil([&] { return handle->isExposed(); }));
    const auto centre = [&] { return button->grab().toImage().pixelColor(16, 16); };
    EXPECT_NE(centre(), hover);
    QTest::mouseMove(handle, QPoint(56, 36));
    ASSERT_TRUE(waitUntil([&] { return button->underMouse(); })) << "the mouse is over the button";
    EXPECT_EQ(centre(), hover);
    QTest::mouseMove(handle, QPoint(4, 4));
    ASSERT_TRUE(waitUntil([&] { return !button->underMouse(); })) << "the mouse has left the button";
    EXPECT_NE(centre(), hover);
}

// The picker is as wide as its longest item after every kind of change to its items or its font.
TEST(ToolbarPickerTest, ItsWidthFollowsItsLongestItem) {
    ToolbarPicker picker;
    picker.addItems({QStringLiteral("Short"), QStringLiteral("A little longer")});
    // Works out the expected width afresh from the current items and font, independently of
    // anything the picker may have remembered.
    const auto widest = [&] {
        int width = 0;
        for (int i = 0; i < picker.count(); ++i)
            width = std::max(width, toolbarpicker::widthFor(picker.fontMetrics(), picker.itemText(i)));
        return width;
    };
    // The changes add up in order. The rename makes item 0 the longest, so removing item 0 next
    // takes the longest away and the width has to shrink, not just grow.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"as made", [] {}},
        {"an item added", [&] { picker.addItem(QStringLiteral("The longest of all the items")); }},
        {"an item renamed",
         [&] { picker.setItemText(0, QStringLiteral("Short, and now longer than the rest")); }},
        {"the longest removed", [&] { picker.removeItem(0); }},
        {"a larger font", [&] { picker.setFont(QFont(picker.font().family(), 30)); }},
        {"cleared and refilled",
         [&] {
             picker.clear();
             picker.addItem(QStringLiteral("One"));
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        // Asked twice, so that an answer kept from the first call must be as right as a fresh one.
        EXPECT_EQ(picker.sizeHint().width(), widest());
        EXPECT_EQ(picker.sizeHint().width(), widest()) << "asked again";
    }
}

// The list opens in the picker's font, set before the list was first opened or after.
TEST(ToolbarPickerTest, ItsListOpensInItsFont) {
    QWidget window;
    auto* picker = new ToolbarPicker(&window);
    picker->addItems({QStringLiteral("One"), QStringLiteral("Two")});
    window.show();
    // Size 23 is set before the list has ever opened, size 9 after it has opened and closed once.
    for (const int size : {23, 9}) {
        SCOPED_TRACE(size);
        QFont font = picker->font();
        font.setPixelSize(size);
        picker->setFont(font);
        picker->showPopup();
        ASSERT_TRUE(waitUntil([&] { return picker->view()->isVisible(); })) << "the list opens";
        EXPECT_EQ(picker->view()->font().pixelSize(), size);
        picker->hidePopup();
        ASSERT_TRUE(waitUntil([&] { return !picker->view()->isVisible(); })) << "the list closes";
    }
}

// The text is kept edit by edit rather than read from the document: after every kind of edit it is
// what the document holds, and textChanged already carries it.
TEST(ComposerTextViewTest, TheTextFollowsEveryKindOfEdit) {
    ComposerTextView composer;
    composer.resize(300, 100);
    composer.show();
    QString told;
    // Reads the text inside the signal, so a text updated only after the signal would be caught.
    // Without a signal, `told` would keep the previous step's text.
    QObject::connect(&composer, &ComposerTextView::textChanged, [&] { told = composer.text(); });
    // Selects from `anchor` to `position`; equal values just place the cursor.
    const auto moveTo = [&](int anchor, int position) {
        QTextCursor cursor = composer.textCursor();
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        composer.setTextCursor(cursor);
    };
    struct Step {
        const char* what;
        std::function<void()> edit;
    };
    // Each step edits what the previous ones left, so the order fixes the positions used.
    const std::vector<Step> steps{
        {"typed", [&] { QTest::keyClicks(&composer, "hello"); }},
        {"new line", [&] { QTest::keyClick(&composer, Qt::Key_Return, Qt::ShiftModifier); }},
        {"pasted lines", [&] { composer.insertPlainText(QStringLiteral("\u00e9one\ntwo\r\nthree\n")); }},
        {"separators and a no-break space",
         [&] { composer.insertPlainText(QStringLiteral("a\u00a0b\u2028c\u2029d")); }},
        {"tab", [&] { QTest::keyClick(&composer, Qt::Key_Tab, Qt::ControlModifier); }},
        {"at the start",
         [&] {
             moveTo(0, 0);
             QTest::keyClicks(&composer, "x");
         }},
        {"selection across lines replaced",
         [&] {
             // The text now begins "xhello", a break, "éone", a break, "two". Positions 2 to 12
             // cover "ello" through the second break, so typing "Y" leaves "xhYtwo" as the first
             // line.
             moveTo(2, 12);
             QTest::keyClicks(&composer, "Y");
         }},
        {"backspace joins lines",
         [&] {
             // The cursor goes to the start of the second line, where Backspace removes the break
             // before it rather than a letter.
             moveTo(composer.document()->findBlockByNumber(1).position(),
                    composer.document()->findBlockByNumber(1).position());
             QTest::keyClick(&composer, Qt::Key_Backspace);
         }},
        {"delete",
         [&] {
             moveTo(3, 3);
             QTest::keyClick(&composer, Qt::Key_Delete);
         }},
        {"undo", [&] { composer.undo(); }},
        {"undo again", [&] { composer.undo(); }},
        {"redo", [&] { composer.redo(); }},
        {"whole text set", [&] { composer.setText(QStringLiteral("set\nagain")); }},
        {"all selected and typed over",
         [&] {
             composer.selectAll();
             QTest::keyClicks(&composer, "z");
         }},
        {"cleared",
         [&] {
             composer.selectAll();
             QTest::keyClick(&composer, Qt::Key_Backspace);
         }},
        {"typed into the empty editor", [&] { QTest::keyClicks(&composer, "end"); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.edit();
        // QTextEdit's toPlainText returns separators as newlines and no-break spaces as plain
        // spaces, so the text kept edit by edit has to make the same replacements.
        EXPECT_EQ(composer.text(), composer.toPlainText());
        EXPECT_EQ(told, composer.toPlainText());
    }
}

TEST(MarkdownInlineTextTest, OnlyWebAndMailLinksOpen) {
    for (const char* url : {"https://example.com", "http://a.b/c", "mailto:a@b.c"})
        EXPECT_TRUE(MarkdownInlineText::isOpenableLink(QUrl(url))) << url;
    for (const char* url : {"file:///etc/passwd", "quorlai://conversation/1", "javascript:alert(1)", "ssh://h", "#"})
        EXPECT_FALSE(MarkdownInlineText::isOpenableLink(QUrl(url))) << url;

    QList<QUrl> opened;
    // Records the addresses instead of opening them; returning true reports them as opened.
    UrlOpener::setHandlerForTesting([&](const QUrl& url) {
        opened << url;
        return true;
    });
    for (const char* markdown : {"[x](file:///etc/passwd)", "[x](https://example.com)"}) {
        MarkdownInlineText text(markdown, 16, AppFonts::Family::inter, AppFonts::Weight::regular);
        text.resize(200, 40);
        text.show();
        // Three pixels in lies on the link's single letter, and half the height is the middle of
        // its only line.
        QTest::mouseClick(&text, Qt::LeftButton, {}, QPoint(3, text.heightForWidth(200) / 2));
    }
    UrlOpener::setHandlerForTesting({});
    // Both links were clicked, so this also shows that the refused one never reached the opener.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.com")});
}

// Inside a screen that opens web addresses only, a mail link stays closed; elsewhere it opens.
TEST(MarkdownInlineTextTest, MailLinksStayClosedWhereOnlyWebLinksOpen) {
    QList<QUrl> opened;
    UrlOpener::setHandlerForTesting([&](const QUrl& url) {
        opened << url;
        return true;
    });
    for (bool webOnly : {true, false}) {
        QWidget screen;
        // The restriction is put on the parent screen, not on the text, which has to find it
        // through its ancestors.
        if (webOnly)
            MarkdownInlineText::setWebLinksOnly(&screen);
        auto* text = new MarkdownInlineText("[x](mailto:a@b.c)", 16, AppFonts::Family::inter,
                                            AppFonts::Weight::regular, &screen);
        text->resize(200, 40);
        screen.show();
        QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(3, text->heightForWidth(200) / 2));
        // Web links open in both rounds; only the mail link depends on the restriction.
        EXPECT_EQ(MarkdownInlineText::opensLink(text, QUrl("https://example.com")), true);
    }
    UrlOpener::setHandlerForTesting({});
    // One entry for two clicks: the round with the restriction added nothing.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("mailto:a@b.c")});
}

// Screen readers get the text as it is now, each change included.
TEST(MarkdownInlineTextTest, ReadersGetTheCurrentText) {
    MarkdownInlineText text("**bold** and `code`", 16, AppFonts::Family::inter, AppFonts::Weight::regular);
    // The interface is fetched once and used again after the change below, so it must read the
    // text from the widget at each call.
    QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(&text);
    ASSERT_NE(readable, nullptr);
    EXPECT_EQ(readable->role(), QAccessible::StaticText);
    EXPECT_EQ(readable->text(QAccessible::Name), "bold and code");
    text.setMarkdown("now *more* text");
    EXPECT_EQ(readable->text(QAccessible::Name), "now more text");
}

// A text with contents margins (a table cell) measures, draws and hit-tests inside them.
TEST(MarkdownInlineTextTest, ContentsMarginsPadTheText) {
    const QString markdown = "[a link](https://example.com) and a longer tail that wraps";
    MarkdownInlineText bare(markdown, 16, AppFonts::Family::inter, AppFonts::Weight::regular);
    MarkdownInlineText padded(markdown, 16, AppFonts::Family::inter, AppFonts::Weight::regular);
    padded.setContentsMargins(12, 8, 12, 8);
    // The side margins take 12 + 12 from the width, so 200 leaves 176 for the text. The top and
    // bottom margins add 8 + 8 = 16 to the height, and the preferred width grows by 24.
    EXPECT_EQ(padded.heightForWidth(200), bare.heightForWidth(176) + 16);
    EXPECT_EQ(padded.sizeHint().width(), bare.sizeHint().width() + 24);

    QList<QUrl> opened;
    UrlOpener::setHandlerForTesting([&](const QUrl& url) {
        opened << url;
        return true;
    });
    padded.resize(200, padded.heightForWidth(200));
    padded.show();
    // At a width of 1000 the text fits on one line, so half that height is the middle of a line;
    // the 8 is the top margin.
    const int firstLine = 8 + bare.heightForWidth(1000) / 2;
    // In the margin left of the link, then on the link itself.
    QTest::mouseClick(&padded, Qt::LeftButton, {}, QPoint(4, firstLine));
    EXPECT_TRUE(opened.isEmpty());
    // The text starts at 12, so 15 is three pixels into the link, whereas 4 above was still in the
    // margin.
    QTest::mouseClick(&padded, Qt::LeftButton, {}, QPoint(15, firstLine));
    UrlOpener::setHandlerForTesting({});
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.com")});
}

TEST(MarkdownInlineTextTest, SelectAllCopiesTheSource) {
    MarkdownInlineText text("**bold** and `code`", 16, AppFonts::Family::inter, AppFonts::Weight::regular);
    text.selectAll();
    // The selection follows the text as displayed, so the asterisks and backquotes are not in it.
    EXPECT_EQ(text.selectedText(), "bold and code");
}

TEST(CodeBlockViewTest, CopyPutsExactlyTheCode) {
    // An old value makes sure the code found below was put there by the button.
    QApplication::clipboard()->setText("old");
    CodeBlockView block(QString("py"), "print(1)\nprint(2)");
    // The button is looked up by its object name, so renaming it in the view breaks this test.
    auto* button = block.findChild<QAbstractButton*>("copyCodeButton");
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "print(1)\nprint(2)");
    EXPECT_TRUE(block.isCopied());
    // The accessible name changes with the copied state, so a screen reader learns of it too.
    EXPECT_EQ(button->accessibleName(), "Code copied");
}

// Scrolled to its end, a long line keeps the block's 12-point padding at the right edge.
TEST(CodeBlockViewTest, LongLinesKeepTheirRightPadding) {
    const QString longLine = "let total = values.iter().map(|v| v * 2).filter(|v| *v > 10).sum::<i64>(); // end";
    CodeBlockView block(QString("rust"), "fn main() {\n    " + longLine + "\n}");
    block.resize(300, block.sizeHint().height());
    block.show();
    QCoreApplication::processEvents();
    auto* text = block.findChild<CodeTextView*>("codeText");
    ASSERT_NE(text, nullptr);
    QScrollBar* bar = text->horizontalScrollBar();
    ASSERT_NE(bar, nullptr);
    // The rest only means something if the line overflows, so a block of 300 that could show it
    // whole stops the test here.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());
    // The bar lies below the last line, inside the text's side padding.
    EXPECT_GE(bar->geometry().top(), text->pointOf({2, 0}).y() + text->lineHeight());
    EXPECT_EQ(bar->geometry().bottom(), text->height() - 1);
    // The text is cut 12 points inside the block's edges, whatever the scroll position.
    EXPECT_GE(text->mapTo(&block, QPoint(0, 0)).x(), 12);
    EXPECT_LE(text->mapTo(&block, QPoint(text->width(), 0)).x(), block.width() - 12);
    bar->setValue(bar->maximum());
    // Scrolled all the way, the longest line ends inside the visible text.
    EXPECT_LE(text->pointOf({1, int(longLine.size()) + 4}).x(), text->width());
    // Together with the check above, the line's end must fall within the last four pixels of the
    // text: it is not cut off, and no empty stretch is left after it. The 4 added to the column is
    // the indent before the long line.
    EXPECT_GT(text->pointOf({1, int(longLine.size()) + 4}).x(), text->width() - 4);
    bar->setValue(0);
    EXPECT_GE(text->pointOf({0, 0}).x(), 0);
}

// Code set piece by piece, shortened, or given another language shows the same lines in the same
// colours as a block given that code at once: a docstring or comment opened late recolours the
// lines after it.
TEST(CodeBlockViewTest, CodeSetAgainShowsWhatTheWholeCodeShows) {
    const QString python = "def f(x):\n    \"\"\"doc\n    string\"\"\"\n    return x * 2  # twice\n\nprint(f(1))\n";
    const QString c = "int a = 1; /* note\nstill note */ int b;\n";
    // Each line's text and its runs, with their colours and fonts.
    const auto shown = [](CodeBlockView& block) {
        // Turns each line into a string that holds its text and then its format runs with start,
        // length, colour and font, so two blocks can be compared and a difference reads well in
        // the failure.
        QStringList lines;
        const auto* text = block.findChild<CodeTextView*>("codeText");
        for (int i = 0; i < text->lineCount(); ++i) {
            const CodeTextView::Line line = text->line(i);
            QString described = line.text;
            for (const auto& range : line.formats)
                described += QString(" [%1+%2 %3 %4]")
                                 .arg(range.start)
                                 .arg(range.length)
                                 .arg(range.format.foreground().color().name(QColor::HexArgb), range.format.font().key());
            lines << described;
        }
        return lines;
    };
    CodeBlockView streamed(QString("python"), "");
    const auto expectSame = [&](const std::optional<QString>& language, const QString& code) {
        SCOPED_TRACE(code.toStdString());
        // The same block is reused through the whole test, so leftovers from earlier code would
        // show up against the fresh block made beside it.
        streamed.setCode(language, code);
        CodeBlockView whole(language, code);
        ASSERT_EQ(shown(streamed), shown(whole));
        ASSERT_EQ(streamed.sizeHint().height(), whole.sizeHint().height());
    };
    // Steps of three characters cut inside tokens: 15 characters end after the first quote of the
    // docstring, 18 after all three quotes and the "d".
    for (qsizetype end = 0; end <= python.size(); end += 3)
        expectSame(QString("python"), python.left(end));
    // Shrinking is tried as well, first to a piece of the same code and then to nothing.
    expectSame(QString("python"), python.left(12));
    expectSame(QString("python"), "");
    expectSame(QString("c"), c);
    // Fourteen characters end just after the comment opens, so the second line disappears while
    // the first still holds an open comment.
    expectSame(QString("c"), c.left(14));
    // The same C code without a language must lose the colours it had.
    expectSame(std::nullopt, c);
}

// A nested item's marker stands right of where its parent's text begins, for bullets and numbers.
TEST(MarkdownViewTest, NestedListMarkersStandRightOfTheParentText) {
    MarkdownView view(15);
    // Five items in document order: 0 parent, 1 child, 2 grandchild, 3 "ten", 4 "under ten".
    view.setMarkdown("- parent item\n  - child item\n    - grandchild\n10. ten\n    - under ten");
    view.resize(500, 400);
    view.show();
    QCoreApplication::processEvents();
    const auto* list = view.findChild<MarkdownListView*>();
    ASSERT_TRUE(list);
    const auto markers = list->markers();
    const auto texts = view.findChildren<MarkdownInlineText*>();
    // Markers and texts are matched by index below, so both counts must be five before either is
    // indexed.
    ASSERT_EQ(markers.size(), 5u);
    ASSERT_EQ(texts.size(), 5);
    const auto left = [&](QWidget* w) { return w->mapTo(&view, QPoint(0, 0)).x(); };
    for (int child : {1, 2, 4}) {
        SCOPED_TRACE(child);
        // Items 1 and 2 are each nested in the item just before them, and so is item 4 in item 3,
        // which starts a new top level.
        const int parent = child == 4 ? 3 : child - 1;
        // A marker's rectangle is relative to the list, so it is mapped to the view before it is
        // compared with the text's left edge.
        EXPECT_GE(list->mapTo(&view, markers[size_t(child)].rect.topLeft()).x(), left(texts[parent]));
        EXPECT_GT(left(texts[child]), left(texts[parent]));
    }
}

// Blocks set while the view is hidden take their places when it is shown again at the same size.
TEST(MarkdownViewTest, BlocksSetWhileHiddenArePlacedWhenShown) {
    QWidget window;
    window.resize(400, 300);
    MarkdownView view(15, &window);
    view.setGeometry(0, 0, 400, 300);
    view.setMarkdown("First paragraph.");
    window.show();
    QCoreApplication::processEvents();
    view.hide();
    // The second paragraph is created while hidden. The view keeps its size, so no resize will
    // come to place the new block.
    view.setMarkdown("First paragraph.\n\nSecond paragraph.");
    view.show();
    const auto texts = view.findChildren<MarkdownInlineText*>();
    ASSERT_EQ(texts.size(), 2);
    // Checked right after show, with no events processed in between. QRect's bottom is the last
    // row inside, hence the plus one before the spacing.
    EXPECT_EQ(texts[1]->geometry().top(), texts[0]->geometry().bottom() + 1 + MarkdownView::spacing);
    EXPECT_EQ(texts[1]->width(), 400);
}

// A formula shown as its source (while it is typeset, or when MathJax rejects it) is the model's
// text: markup in it stays text.
TEST(MarkdownViewTest, FormulaSourceIsPlainText) {
    // The source contains a tag on purpose: a label that guessed its format could show the x in
    // bold and lose the tags.
    const QString source = QStringLiteral("$$<b>x</b> \\badcommand{y}$$");
    MarkdownDisplayMathView view(QStringLiteral("<b>x</b> \\badcommand{y}"), source, 15);
    auto* label = view.findChild<QLabel*>(QStringLiteral("displayMathSource"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), source);
}

TEST(MarkdownViewTest, StreamingRebuildsOnlyTheChangedBlock) {
    MarkdownView view(15);
    view.setMarkdown("# Title\n\nFirst paragraph.\n\n- a\n- b\n\nStreaming");
    // The heading, the paragraph, the list with both its items, and the last paragraph make four
    // blocks.
    EXPECT_EQ(view.lastRebuildCount(), 4);
    view.setMarkdown("# Title\n\nFirst paragraph.\n\n- a\n- b\n\nStreaming more");
    // Only the last block's text differs, so the other three are kept.
    EXPECT_EQ(view.lastRebuildCount(), 1);
    view.setMarkdown("");
    // Empty text has no blocks to build, so the count is zero even though four were removed.
    EXPECT_EQ(view.lastRebuildCount(), 0);
}

TEST(FormControlsTest, ButtonsAndEditorStates) {
    FormButton button("Send", FormButton::FormButtonStyle::secondary);
    // Loading disables the button by itself, so a second press cannot submit again while the first
    // is under way.
    button.setLoading(true);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.spinnerTint(), ThemeManager::currentPalette().textPrimary);
    // On the accent fill, whichever ink reads there.
    EXPECT_GE(contrastRatio(FormButton("Go").spinnerTint(), ThemeManager::currentPalette().accent), 4.5);

    FormTextEditor editor("Describe", 60, 120);
    EXPECT_TRUE(editor.placeholderVisible());
    // A single space counts as text, so the placeholder hides although nothing visible was typed.
    editor.setText(" ");
    EXPECT_FALSE(editor.placeholderVisible());

    // The prefix stays even when the message is empty.
    EXPECT_EQ(FormErrorMessage("").accessibleName(), "Error: ");
    EXPECT_EQ(StyledButton("OK", StyledButton::Style::primary).sizeHint().height(), 44);
}

TEST(StyledButtonTest, ADisabledButtonIsDrawnDisabled) {
    for (auto style : {StyledButton::Style::primary, StyledButton::Style::secondary, StyledButton::Style::destructive}) {
        SCOPED_TRACE(int(style));
        StyledButton button("Keep All", style);
        button.resize(button.sizeHint());
        // Taken before disabling, as the reference for both comparisons: the disabled fill must
        // differ from it, and the button enabled again must match it pixel for pixel.
        const QImage enabled = button.grab().toImage();
        button.setEnabled(false);
        const QImage disabled = button.grab().toImage();
        EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
        // The middle of the fill, left of the label.
        const QPoint inside(6, button.height() / 2);
        EXPECT_NE(enabled.pixelColor(inside), disabled.pixelColor(inside));
        button.setEnabled(true);
        EXPECT_EQ(button.grab().toImage(), enabled);
    }
}

TEST(OTPDigitFieldsTest, PasteSpreadsAndFocusMoves) {
    OTPDigitFields fields(OTPDigitFields::Style::authScreen());
    fields.show();
    // Focus moves between the boxes only count in an active window.
    QApplication::setActiveWindow(&fields);
    fields.box(0)->setFocus();
    // One insert into the first box is spread over all six, with the dash and the space dropped.
    fields.box(0)->insert("12-34 56");
    EXPECT_EQ(fields.digits(), QStringList({"1", "2", "3", "4", "5", "6"}));
    fields.setDigits(QStringList(6, QString()));
    EXPECT_EQ(fields.digits(), QStringList(6, QString()));
    // Typing into box 2 fills it and moves the focus on to box 3.
    QTest::keyClicks(fields.box(2), "7");
    EXPECT_EQ(fields.digits()[2], "7");
    EXPECT_EQ(fields.focusedIndex(), 3);
}

// A dialog closing under its open pop-up: the window manager activates the window below while the pop-up
// is still open, and the window must be active once the pop-up has gone.
TEST(PopupActivationTest, AWindowActivatedUnderAnOpenPopupIsActiveOnceItCloses) {
    installPopupActivation();
    QWidget window;
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));

    auto* dialog = new QDialog(&window);
    // The dialog is deleted when it closes and takes the menu, its child, with it, so neither
    // pointer may be used after the close below.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
    auto* popup = new QMenu(dialog);
    popup->addAction(QStringLiteral("Completion"));
    popup->popup(dialog->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() == popup; }));

    // Hiding the dialog first leaves the pop-up open without its owner, and the window is then
    // activated underneath it.
    dialog->hide();
    window.activateWindow();
    // Waits on the focus window of the GUI layer, which tells that the activation has arrived. The
    // widget layer's active window is the subject of the test and is checked only once the pop-up
    // has gone.
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    dialog->close(); // deletes the pop-up with it
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }))
        << "the window stayed inactive after the pop-up closed";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

} // namespace
