#include "render/ThemePalette.h"
#include "support/LayoutCheck.h"
#include "support/Screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

struct Page {
    QWidget window;
    Page() {
        window.resize(300, 200);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        palette.setColor(QPalette::ButtonText, Qt::black);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
    }
    QLabel* label(const QString& text, QRect where, QWidget* parent = nullptr) {
        auto* l = new QLabel(text, parent ? parent : &window);
        l->setGeometry(where);
        return l;
    }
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
    page.label("Far down", {0, 300, 90, 20}, content);
    scroll->setWidget(content);
    // An overlay covering what is under it.
    page.label("Under", {200, 100, 80, 20});
    auto* overlay = new QWidget(&page.window);
    overlay->setGeometry(190, 90, 100, 100);
    // A disabled control need not stand out.
    QLabel* off = page.label("Unavailable", {140, 50, 100, 20});
    off->setStyleSheet("color: #dddddd;");
    off->setEnabled(false);
    const QStringList findings = page.findings();
    EXPECT_TRUE(findings.isEmpty()) << findings.join('\n').toStdString();
}

TEST(LayoutCheckTest, FindsWhatAPersonWouldNotice) {
    struct Case {
        const char* what;
        std::function<void(Page&)> build;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"cut off by the window", [](Page& p) { p.label("Edge", {260, 10, 80, 20}); }, "is cut off"},
        {"overlapping", [](Page& p) {
             p.label("One", {10, 10, 80, 20});
             p.label("Two", {50, 15, 80, 20});
         }, "overlap"},
        {"cut short", [](Page& p) { p.label("A title far too long for its place", {10, 10, 60, 20}); }, "is cut short"},
        {"faint", [](Page& p) {
             p.label("Faint", {10, 10, 80, 20})->setStyleSheet("color: #dddddd;");
         }, "too little contrast"},
        {"faint placeholder", [](Page& p) {
             auto* field = new QLineEdit(&p.window);
             field->setPlaceholderText("Name");
             field->setGeometry(10, 10, 160, 28);
             QPalette faint = field->palette();
             faint.setColor(QPalette::Base, Qt::white);
             faint.setColor(QPalette::PlaceholderText, QColor("#cccccc"));
             field->setPalette(faint);
         }, "\"Name\" has too little contrast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        c.build(page);
        const QStringList findings = page.findings();
        ASSERT_EQ(findings.size(), 1) << findings.join('\n').toStdString();
        EXPECT_TRUE(findings[0].contains(c.expected)) << findings[0].toStdString();
    }
}

// Faint text fails the screenshot, as a cut-off control does.
TEST(LayoutCheckTest, AScreenshotWithFaintTextFails) {
    Page page;
    page.label("Faint", {10, 10, 80, 20})->setStyleSheet("color: #dddddd;");
    page.window.show();
    EXPECT_NONFATAL_FAILURE(saveScreenshot(page.window, "layout-check-faint"), "too little contrast");
}

TEST(LayoutCheckTest, ContrastRatioFollowsWcag) {
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor("#777777"), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::red, Qt::red), 1.0, 0.001);
}

} // namespace
} // namespace quorlai::test
