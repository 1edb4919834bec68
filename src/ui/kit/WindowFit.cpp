#include "ui/kit/WindowFit.h"

#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <algorithm>

namespace quorlai {

namespace {

// The frame the window manager adds around a top-level widget, known once it has been shown.
QMargins frameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// Moves `rect` by the least amount that brings it inside `area` (its top-left wins when it is larger).
QRect shiftedInside(QRect rect, const QRect& area) {
    rect.moveLeft(std::max(area.left(), std::min(rect.left(), area.right() - rect.width() + 1)));
    rect.moveTop(std::max(area.top(), std::min(rect.top(), area.bottom() - rect.height() + 1)));
    return rect;
}

QSize boundedSize(const QWidget* widget, QSize wanted, QSize room) {
    return wanted.boundedTo(room).expandedTo(widget->minimumSize());
}

// Resizes and moves a sheet into its parent's window; watches the sheet's showing and the window's
// resizing.
class SheetFit : public QObject {
public:
    SheetFit(QDialog* sheet, QWidget* within) : QObject(sheet), m_sheet(sheet) {
        sheet->installEventFilter(this);
        if (QWidget* host = within ? within : sheet->parentWidget())
            m_window = host->window();
        if (m_window)
            m_window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A sheet that grows with its content is held inside the window as well.
        const bool sheetShown =
            watched == m_sheet &&
            (event->type() == QEvent::Show || (event->type() == QEvent::Resize && m_sheet->isVisible()));
        const bool windowResized = watched == m_window && m_sheet && m_sheet->isVisible() &&
                                   (event->type() == QEvent::Resize || event->type() == QEvent::Move);
        if (sheetShown || windowResized)
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit() {
        if (!m_window || !m_sheet)
            return;
        const QRect area = windowArea(m_window);
        const QMargins frame = frameMargins(m_sheet);
        const QSize room = area.size().shrunkBy(frame);
        const QSize size = boundedSize(m_sheet, m_sheet->size(), room);
        if (size != m_sheet->size())
            m_sheet->resize(size);
        // Centred over the window as a dialog opens, then kept inside it.
        QRect outer(QPoint(), size.grownBy(frame));
        outer.moveCenter(area.center());
        outer = shiftedInside(outer, area);
        m_sheet->move(outer.topLeft());
    }

    QPointer<QDialog> m_sheet;
    QPointer<QWidget> m_window;
};

// Below the anchor (from its left edge, as menus open), above it where there is no room below, and
// inside the area either way.
QRect placedBy(const QWidget* anchor, QSize size, const QRect& area, int gap, bool centred) {
    const QPoint anchorTop = anchor->mapToGlobal(QPoint(0, 0));
    const int left = centred ? anchorTop.x() + (anchor->width() - size.width()) / 2 : anchorTop.x();
    QRect rect(QPoint(left, anchorTop.y() + anchor->height() + gap), size);
    if (rect.bottom() > area.bottom() && anchorTop.y() - gap - size.height() >= area.top())
        rect.moveBottom(anchorTop.y() - gap - 1);
    return shiftedInside(rect, area);
}

// Moves a menu into its anchor's window as it shows, after the menu has placed itself on the screen.
class MenuFit : public QObject {
public:
    MenuFit(QMenu* menu, QWidget* anchor) : QObject(menu), m_anchor(anchor) {
        menu->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && m_anchor && m_anchor->isVisible()) {
            auto* menu = static_cast<QWidget*>(watched);
            const QRect area = windowArea(m_anchor);
            const QRect placed = placedBy(m_anchor, menu->frameGeometry().size(), area, 0, false);
            if (!area.contains(menu->frameGeometry()))
                menu->move(placed.topLeft());
        }
        return false;
    }

private:
    QPointer<QWidget> m_anchor;
};

} // namespace

QRect windowArea(const QWidget* widget) {
    const QWidget* window = widget->window();
    return window->isVisible() ? window->frameGeometry() : window->geometry();
}

void popUpWithinWindow(QWidget* popup, QWidget* anchor, int gap) {
    const QRect area = windowArea(anchor);
    const auto place = [&] {
        const QSize size = boundedSize(popup, popup->size(), area.size());
        if (size != popup->size())
            popup->resize(size);
        popup->move(placedBy(anchor, size, area, gap, true).topLeft());
    };
    popup->ensurePolished();
    popup->adjustSize();
    place();
    popup->show();
    // Its frame and layout settle as it is shown, which can leave it larger than it was measured.
    if (!area.contains(popup->frameGeometry()))
        place();
}

void keepMenuWithinWindow(QMenu* menu, QWidget* anchor) {
    new MenuFit(menu, anchor);
}

void keepSheetWithinWindow(QDialog* sheet, QWidget* within) {
    new SheetFit(sheet, within);
}

} // namespace quorlai
