#pragma once

class QDialog;
class QMenu;
class QRect;
class QWidget;

namespace quorlai {

// The window `widget` belongs to, as a rectangle on screen (its frame where the window manager draws
// one). Pop-ups and sheets of the window stay inside it.
QRect windowArea(const QWidget* widget);

// Shows a pop-up below `anchor`, centred on it, no larger than the anchor's window and moved (above the
// anchor, or sideways) so that all of it lies within that window.
void popUpWithinWindow(QWidget* popup, QWidget* anchor, int gap = 4);

// From now on the menu, each time it opens from `anchor` (a menu button's own, or one opened by hand),
// lies within the anchor's window: below the anchor, else above it, moved sideways where it would stick out.
void keepMenuWithinWindow(QMenu* menu, QWidget* anchor);

// From now on the sheet is no larger than its parent's window (or the window of `within`) and lies
// within it each time it is shown and whenever that window changes size.
void keepSheetWithinWindow(QDialog* sheet, QWidget* within = nullptr);

} // namespace quorlai
