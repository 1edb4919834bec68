/*
 * Draws real controls and checks their pixels against the theme, since a wrong palette shows only
 * in what is painted. For each theme a sheet of controls is shown and grabbed, then the picker's
 * list and a menu are opened and grabbed from their own windows. Each grab goes with a rectangle
 * to one helper, which takes the commonest colour there as the ground and measures the text's
 * contrast on it. The rectangle must be in the coordinates of the grabbed widget.
 */
#include "start/ThemeManager.h"
#include "support/LayoutCheck.h"
#include "support/Wait.h"
#include "ui/account/AccountUi.h"
#include "ui/kit/ToolbarPicker.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// The colour covering most of `area`: what the text there stands on.
QColor groundOf(const QImage& shot, const QRect& area) {
    QHash<QRgb, int> counts;
    // Keeps pixel reads within the image. An area wholly outside it leaves nothing to count, and
    // the result is black.
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000u];
    QRgb most = 0;
    // Below any real count, so the first colour visited is taken. Equal counts go to whichever the
    // hash yields first.
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    return QColor(most);
}

// Text in `area` reads at AA and stands on a ground of the theme's own lightness.
void expectThemed(const QImage& shot, const QRect& area, const ThemePalette& theme, const char* what) {
    SCOPED_TRACE(what);
    const QColor ground = groundOf(shot, area);
    // The ground must contrast less with the theme's background than with its text, so shades near
    // the background pass too.
    EXPECT_LT(contrastRatio(ground, theme.backgroundPrimary), contrastRatio(ground, theme.textPrimary))
        << "the ground " << ground.name().toStdString() << " is not of the theme";
    const auto contrast = textContrast(shot, area);
    // Ends only this helper, before the empty optional is read; the caller goes on to its next
    // control.
    ASSERT_TRUE(contrast.has_value()) << "no text drawn";
    EXPECT_GE(*contrast, 4.5);
}

// The inset of 4 on each side keeps frames out of the count: a 100 by 30 widget at (10, 20) gives
// 92 by 22 at (14, 24).
QRect inner(const QWidget* w, const QWidget* root) {
    return QRect(w->mapTo(root, QPoint(0, 0)), w->size()).adjusted(4, 4, -4, -4);
}

// Popups are windows of their own and plain Qt controls draw with the application's palette: the
// picker's list, a menu, and a sheet's plain buttons, fields and boxes take the theme in light and dark.
TEST(ThemedControlsTest, PopupsMenusAndPlainControlsTakeTheTheme) {
    for (const AppTheme choice : {AppTheme::quorlaiDark, AppTheme::quorlaiLight, AppTheme::githubDark}) {
        SCOPED_TRACE(apptheme::rawValue(choice).toStdString());
        ThemeManager manager([] { return false; });
        manager.setTheme(choice);
        const ThemePalette& theme = manager.palette();

        QWidget sheet;
        paintSheetSurface(&sheet);
        sheet.resize(520, 120);
        auto* row = new QHBoxLayout(&sheet);
        auto* picker = new ToolbarPicker(&sheet);
        picker->addItems({QStringLiteral("Ask every time"), QStringLiteral("Auto-accept edits"), QStringLiteral("Full auto")});
        auto* copy = new QToolButton(&sheet);
        copy->setText(QStringLiteral("Copy"));
        auto* saved = new QPushButton(QStringLiteral("I have saved it"), &sheet);
        auto* name = new QLineEdit(&sheet);
        // The field is left empty, so the placeholder is the text measured.
        name->setPlaceholderText(QStringLiteral("Work laptop CLI"));
        auto* expires = new QComboBox(&sheet);
        expires->addItem(QStringLiteral("30 days"));
        // The list type is spelled out because the pointers differ in type and none could be
        // deduced.
        for (QWidget* w : std::initializer_list<QWidget*>{picker, copy, saved, name, expires})
            row->addWidget(w);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

        const QImage page = sheet.grab().toImage().convertToFormat(QImage::Format_RGB32);
        expectThemed(page, inner(copy, &sheet), theme, "tool button");
        expectThemed(page, inner(saved, &sheet), theme, "push button");
        expectThemed(page, inner(name, &sheet), theme, "field placeholder");
        expectThemed(page, inner(expires, &sheet), theme, "combo box");

        picker->showPopup();
        QWidget* list = picker->view()->window();
        ASSERT_TRUE(waitUntil([&] { return list->isVisible(); })) << "the picker's list opens";
        const QImage popup = list->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Relative to the view's viewport, hence the mapping to the popup window that was grabbed.
        const QRect item = picker->view()->visualRect(picker->model()->index(1, 0));
        expectThemed(popup, QRect(picker->view()->viewport()->mapTo(list, item.topLeft()), item.size()), theme,
                     "picker entry");
        picker->hidePopup();

        // Declared after the sheet, so it is destroyed first and its parent never deletes a stack
        // object.
        QMenu menu(&sheet);
        QAction* entry = menu.addAction(QStringLiteral("Sandbox commands"));
        // Returns at once, where exec() would block before the grab.
        menu.popup(sheet.mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); })) << "the menu opens";
        const QImage shown = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
        expectThemed(shown, menu.actionGeometry(entry), theme, "menu entry");
        menu.close();
    }
}

} // namespace
} // namespace quorlai::test
