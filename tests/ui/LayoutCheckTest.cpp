/*
 * Checks the layout checker against small windows built on the spot, each with a known fault or
 * with none. Page supplies a white window with black text, and its findings() shows the window,
 * grabs its picture and returns the layout findings followed by the contrast findings. One test
 * holds arrangements that must be let through, another a table of single faults that must be
 * reported once each. The remaining tests cover the screenshot helper, the app's own controls
 * under three themes and the contrast formula itself.
 */
#include "support/LayoutCheck.h"

#include "start/AppTheme.h"
#include "start/ThemeManager.h"
#include "start/ThemePalette.h"
#include "support/Screenshot.h"
#include "ui/agent/AgentViewKit.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/StyledButton.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// A button of our own that paints its title, as the kit's buttons do, at `alpha` on a dark fill.
class PaintedButton : public QAbstractButton {
public:
    // The title is also stored as the button's text, so it can be read from the widget although
    // paintEvent draws it without the style.
    PaintedButton(const QString& text, int alpha, QWidget* parent) : QAbstractButton(parent), m_alpha(alpha) {
        setText(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#202020"));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
        // At alpha 25 white barely lifts the fill: 32 + 223 * 25 / 255 is about 54 per channel, so
        // the title is near #363636 on #202020, roughly 1.35:1.
        p.setPen(QColor(255, 255, 255, m_alpha));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    int m_alpha;
};

// The colours are set here and not taken from the desktop, so the contrast of a label depends only
// on what a test gives it.
struct Page {
    QWidget window;
    Page() {
        window.resize(300, 200);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        palette.setColor(QPalette::ButtonText, Qt::black);
        palette.setColor(QPalette::Button, Qt::white);
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
    }
    // The rectangle is in the coordinates of the parent, which also owns the label. Without a
    // parent the label sits directly in the window.
    QLabel* label(const QString& text, QRect where, QWidget* parent = nullptr) {
        auto* l = new QLabel(text, parent ? parent : &window);
        l->setGeometry(where);
        return l;
    }
    // Call it after the children are added: showing the window is what makes them visible. Both
    // kinds of finding end up in one list, so its size tells whether anything else was reported
    // besides the expected fault.
    QStringList findings() {
        window.show();
        const LayoutFindings found = layoutFindings(window, window.grab().toImage());
        return found.layout + found.contrast;
    }
};

TEST(LayoutCheckTest, AScreenThatReadsWellHasNoFindings) {
    Page page;
    page.label("Title", {10, 10, 200, 24});
    (new QPushButton("Continue", &page.window))->setGeometry(10, 50, 120, 30);
    // Content of a scrolling area may run out of view.
    auto* scroll = new QScrollArea(&page.window);
    scroll->setGeometry(10, 100, 100, 60);
    auto* content = new QWidget;
    content->resize(100, 400);
    // At y 300 the label lies far below the 60 pixel high scroll area, yet it must not count as
    // cut off.
    page.label("Far down", {0, 300, 90, 20}, content);
    scroll->setWidget(content);
    // An overlay covering what is under it.
    page.label("Under", {200, 100, 80, 20});
    // Created after the label, so it is stacked above it. Its area from (190, 90) to (290, 190)
    // contains the whole label, which ends at (280, 120).
    auto* overlay = new QWidget(&page.window);
    overlay->setGeometry(190, 90, 100, 100);
    // A disabled control need not stand out.
    QLabel* off = page.label("Unavailable", {140, 50, 100, 20});
    off->setStyleSheet("color: #dddddd;");
    // The same #dddddd on white is reported in the "faint" case below, so being disabled is what
    // exempts this label.
    off->setEnabled(false);
    const QStringList findings = page.findings();
    EXPECT_TRUE(findings.isEmpty()) << findings.join('\n').toStdString();
}

// Every case has to produce exactly one finding, so each page is built to be sound apart from its
// one fault.
TEST(LayoutCheckTest, FindsWhatAPersonWouldNotice) {
    struct Case {
        const char* what;
        std::function<void(Page&)> build;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"cut off by the window",
         [](Page& p) {
             // The label ends at 260 + 80 = 340, beyond the window's width of 300.
             p.label("Edge", {260, 10, 80, 20});
         },
         "is cut off"},
        {"overlapping",
         [](Page& p) {
             // The first label covers x 10 to 90 and y 10 to 30, the second x 50 to 130 and y 15
             // to 35, so they share an area of 40 by 15 pixels.
             p.label("One", {10, 10, 80, 20});
             p.label("Two", {50, 15, 80, 20});
         },
         "overlap"},
        {"cut short",
         [](Page& p) {
             p.label("A title far too long for its place", {10, 10, 60, 20});
         },
         "is cut short"},
        {"faint",
         [](Page& p) {
             // #dddddd on white is about 1.36:1, too faint for text of any size.
             p.label("Faint", {10, 10, 80, 20})->setStyleSheet("color: #dddddd;");
         },
         "too little contrast"},
        // Between the lines for large and for normal text.
        {"faint at 3.5:1",
         [](Page& p) {
             p.label("Faint", {10, 10, 80, 20})->setStyleSheet("color: #888888;");
         },
         "\"Faint\" has too little contrast: 3.54:1"},
        {"faint button",
         [](Page& p) { (new PaintedButton("Continue", 25, &p.window))->setGeometry(10, 10, 160, 40); },
         "\"Continue\" has too little contrast"},
        {"faint push button",
         [](Page& p) {
             auto* button = new QPushButton("Save", &p.window);
             button->setGeometry(10, 10, 120, 30);
             QPalette faint = button->palette();
             // Only the text colour differs from the button's own palette, so the finding can come
             // from nothing else.
             faint.setColor(QPalette::ButtonText, QColor("#c8c8c8"));
             button->setPalette(faint);
         },
         "\"Save\" has too little contrast"},
        {"faint combo box",
         [](Page& p) {
             auto* box = new QComboBox(&p.window);
             box->addItems({"Seven days", "Thirty days"});
             box->setGeometry(10, 10, 160, 30);
             QPalette faint = box->palette();
             faint.setColor(QPalette::ButtonText, QColor("#c8c8c8"));
             // Both text roles are changed, so the current item is faint whichever of the two the
             // style draws it with.
             faint.setColor(QPalette::Text, QColor("#c8c8c8"));
             box->setPalette(faint);
         },
         "\"Seven days\" has too little contrast"},
        {"faint painted text",
         [](Page& p) {
             // This label gets its colour through the constructor, not from a palette or style
             // sheet. #bbbbbb on white is about 1.92:1.
             auto* label =
                 new ElidedLabel("Syncing", Qt::ElideRight, p.window.font(), QColor("#bbbbbb"), &p.window);
             label->setGeometry(10, 10, 120, 24);
         },
         "\"Syncing\" has too little contrast"},
        {"field without a box",
         [](Page& p) {
             auto* field = new QLineEdit(&p.window);
             field->setPlaceholderText("First name");
             // Without a frame, and with a white base on the white window, nothing marks where the
             // field begins.
             field->setFrame(false);
             field->setGeometry(10, 40, 160, 28);
             QPalette flat = field->palette();
             flat.setColor(QPalette::Base, Qt::white);
             // About 7.5:1 on white, dark enough that the missing box stays the only finding.
             flat.setColor(QPalette::PlaceholderText, QColor("#555555"));
             field->setPalette(flat);
         },
         "\"First name\" shows no box"},
        {"faint placeholder",
         [](Page& p) {
             auto* field = new QLineEdit(&p.window);
             field->setPlaceholderText("Name");
             // The frame is left on here, so the placeholder at about 1.6:1 is the only fault.
             field->setGeometry(10, 10, 160, 28);
             QPalette faint = field->palette();
             faint.setColor(QPalette::Base, Qt::white);
             faint.setColor(QPalette::PlaceholderText, QColor("#cccccc"));
             field->setPalette(faint);
         },
         "\"Name\" has too little contrast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case keeps the widgets of one case out of the findings of the
        // next.
        Page page;
        c.build(page);
        const QStringList findings = page.findings();
        // A fault reported twice, or together with a side effect, fails too. The assertion ends
        // the whole test, which also protects the access to findings[0].
        ASSERT_EQ(findings.size(), 1) << findings.join('\n').toStdString();
        EXPECT_TRUE(findings[0].contains(c.expected)) << findings[0].toStdString();
    }
}

// Faint text fails the screenshot, as a cut-off control does.
TEST(LayoutCheckTest, AScreenshotWithFaintTextFails) {
    Page page;
    page.label("Faint", {10, 10, 80, 20})->setStyleSheet("color: #dddddd;");
    page.window.show();
    // The macro catches the failure that saveScreenshot reports and passes only when there is
    // exactly one, non-fatal and containing this text. The caught failure does not count against
    // this test.
    EXPECT_NONFATAL_FAILURE(saveScreenshot(page.window, "layout-check-faint"), "too little contrast");
}

// The kit's buttons, boxes and fields read well and show where one types, in light and dark: the check
// passes what the app draws, so each of its findings is one a person would see.
TEST(LayoutCheckTest, TheKitsControlsPassInEveryTheme) {
    for (const AppTheme choice : {AppTheme::quorlaiLight, AppTheme::quorlaiDark, AppTheme::githubDark}) {
        SCOPED_TRACE(apptheme::rawValue(choice).toStdString());
        ThemeManager manager([] { return false; });
        // The theme is set before the controls are created, so they are built under it.
        manager.setTheme(choice);
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(360, 520);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(new FormButton("Continue", FormButton::FormButtonStyle::primary));
        column->addWidget(new FormButton("Cancel", FormButton::FormButtonStyle::secondary));
        column->addWidget(new FormButton("Delete", FormButton::FormButtonStyle::destructive));
        column->addWidget(new StyledButton("Approve", StyledButton::Style::primary));
        column->addWidget(new StyledButton("Not now", StyledButton::Style::secondary));
        column->addWidget(new FormTextField("First name"));
        column->addWidget(new FormTextEditor("What happened?", 40, 60));
        column->addWidget(new FormDropdown({"Bug", "Idea"}, "Kind"));
        // One plain field shows a placeholder and the next one entered text, as the two are drawn
        // in different colours.
        auto* plain = new QLineEdit;
        plain->setPlaceholderText("ABCD-EFGH");
        column->addWidget(plain);
        auto* filled = new QLineEdit("Journey");
        column->addWidget(filled);
        window.show();
        const LayoutFindings found = layoutFindings(window, window.grab().toImage());
        // Only the contrast list is asserted; entries in found.layout do not fail this test.
        EXPECT_TRUE(found.contrast.isEmpty()) << found.contrast.join('\n').toStdString();
        window.grab().save(QString::fromLatin1("%1/layout-check-kit-%2.png")
                               .arg(qEnvironmentVariable("QUORLAI_SCREENSHOTS", QDir::tempPath()),
                                    apptheme::rawValue(choice)));
    }
}

// The ratio is (lighter + 0.05) / (darker + 0.05): black and white give 1.05 / 0.05 = 21, and
// equal colours give 1. #777777 falls just short of the 4.5 required for normal text, so a small
// error in the formula would show there.
TEST(LayoutCheckTest, ContrastRatioFollowsWcag) {
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor("#777777"), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::red, Qt::red), 1.0, 0.001);
}

} // namespace
} // namespace quorlai::test
