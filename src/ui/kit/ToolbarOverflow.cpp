/*
 * Fits a row of widgets by hiding items until the layout's minimum width is no more than the bar's
 * width, and lists the hidden ones in a menu filled each time it opens. An item's wanted flag
 * follows its owner's show and hide events, while moved records that a fit hid it. m_applying is
 * set during a fit so that its own changes are not mistaken for the owner's. Resizing or showing
 * the bar fits at once; other changes are gathered into one later fit.
 */
#include "ui/kit/ToolbarOverflow.h"

#include "render/Symbols.h"
#include "start/ThemeManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

namespace quorlai {

ToolbarOverflow::ToolbarOverflow(QWidget* bar, QBoxLayout* layout) : QObject(bar), m_bar(bar), m_layout(layout) {
    m_more = new QToolButton(bar);
    m_more->setObjectName(QStringLiteral("toolbarMore"));
    m_more->setAccessibleName(QStringLiteral("More"));
    m_more->setToolTip(QStringLiteral("More"));
    m_more->setAutoRaise(true);
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setIconSize(QSize(14, 14));
    m_more->setFocusPolicy(Qt::TabFocus);
    // The dots say there is a menu; the style's arrow beside them would crowd the icon.
    m_more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    m_menu = new QMenu(m_more);
    m_menu->setObjectName(QStringLiteral("toolbarMoreMenu"));
    m_more->setMenu(m_menu);
    m_more->hide();
    layout->addWidget(m_more);
    tint();
    m_more->installEventFilter(this);
    // Filling at opening time lets the entries take each button's title, enabled state and check
    // mark as they are then.
    connect(m_menu, &QMenu::aboutToShow, this, &ToolbarOverflow::fillMenu);
    // The row gives up its items rather than asking its window for their width.
    QSizePolicy policy = bar->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    bar->setSizePolicy(policy);
    bar->installEventFilter(this);
}

void ToolbarOverflow::addItem(QWidget* item) {
    // isVisibleTo() asks whether the item would show if the bar did. isVisible() would be false
    // for every item added before the window is shown.
    m_items.push_back(Item{item, item->isVisibleTo(m_bar), false});
    item->installEventFilter(this);
    scheduleFit();
}

void ToolbarOverflow::setKept(QWidget* item, bool kept) {
    for (Item& entry : m_items) {
        if (entry.widget == item && entry.kept != kept) {
            entry.kept = kept;
            scheduleFit();
        }
    }
}

std::vector<QWidget*> ToolbarOverflow::overflowed() const {
    std::vector<QWidget*> result;
    for (const Item& item : m_items) {
        // The pointer is null once an item's widget has been deleted; such entries stay in the
        // list and are skipped.
        if (item.widget && item.moved && item.wanted)
            result.push_back(item.widget);
    }
    return result;
}

QWidget* ToolbarOverflow::anchorFor(QWidget* item) const {
    return item && item->isVisible() ? item : m_more;
}

void ToolbarOverflow::tint() {
    m_more->setIcon(QIcon(QPixmap::fromImage(
        Symbols::image(QStringLiteral("ellipsis"), ThemeManager::currentPalette().textSecondary, 14))));
}

// Returns false on every path, so the watched widgets still handle their own events.
bool ToolbarOverflow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_more) {
        if (event->type() == QEvent::PaletteChange)
            tint(); // the theme changed
        return false;
    }
    if (watched == m_bar) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            fit();
        else if (event->type() == QEvent::LayoutRequest && !m_applying &&
                 m_layout->minimumSize().width() > m_bar->width())
            scheduleFit(); // an item grew (a longer text) past the room; a fit's own changes never do
        return false;
    }
    // Without the m_applying test, hiding an item in fit() would clear its wanted flag, and it
    // would drop out of the menu and not come back when the row widens.
    if (!m_applying && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        // Its owner showed or hid it.
        for (Item& item : m_items) {
            if (item.widget == watched) {
                item.wanted = event->type() == QEvent::ShowToParent;
                item.moved = false;
            }
        }
        scheduleFit();
    }
    return false;
}

void ToolbarOverflow::scheduleFit() {
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the fit, so a request made while it runs can schedule another.
        m_scheduled = false;
        fit();
    });
}

int ToolbarOverflow::neededWidth() const {
    // The layout caches its sizes, so they are dropped to make the width reflect an item hidden
    // just before.
    m_layout->invalidate();
    return m_layout->minimumSize().width();
}

// Begins with every wanted item showing and hides again from there, so widening needs no code of
// its own. With items of 80, 80 and 80, a "More" button of 30, no spacing and 200 of room, 240 is
// too wide; the button makes it 270, and hiding the first item brings it to 190.
void ToolbarOverflow::fit() {
    m_applying = true;
    for (Item& item : m_items) {
        if (item.widget && item.wanted) {
            item.widget->setVisible(true);
            item.moved = false;
        }
    }
    // The first measurement leaves the "More" button out, or its own width could push out an item
    // that fits without it.
    m_more->setVisible(false);
    const int room = m_bar->width();
    if (neededWidth() > room) {
        m_more->setVisible(true);
        // Items not marked as kept go in the first pass, kept ones in the second. The break ends
        // only the inner loop, but the second pass then stops at its first check. If all are
        // hidden and the row is still too wide, the loops just end.
        for (const bool kept : {false, true}) {
            for (Item& item : m_items) {
                if (neededWidth() <= room)
                    break;
                if (item.widget && item.wanted && item.kept == kept) {
                    item.widget->setVisible(false);
                    item.moved = true;
                }
            }
        }
    }
    m_applying = false;
}

void ToolbarOverflow::fillMenu() {
    // Deletes the actions created by the last filling. A button's own menu survives, since its
    // action belongs to that menu.
    m_menu->clear();
    for (QWidget* widget : overflowed()) {
        // A button's own menu becomes a submenu; other buttons (also those inside a control) an entry.
        QList<QAbstractButton*> buttons;
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            buttons << button;
        for (QAbstractButton* child : widget->findChildren<QAbstractButton*>()) {
            // isHidden() is true only for a child hidden itself. isVisible() would be false for
            // all of them, as the fit has hidden the widget around them.
            if (!child->isHidden())
                buttons << child;
        }
        for (QAbstractButton* button : std::as_const(buttons)) {
            QString title = button->accessibleName();
            if (title.isEmpty())
                title = button->text();
            if (title.isEmpty())
                title = button->toolTip();
            auto* tool = qobject_cast<QToolButton*>(button);
            if (tool && tool->menu()) {
                QMenu* sub = tool->menu();
                sub->setTitle(title);
                m_menu->addMenu(sub);
                continue;
            }
            QAction* action = m_menu->addAction(button->icon(), title);
            action->setObjectName(QStringLiteral("more:") + button->objectName());
            action->setEnabled(button->isEnabled());
            if (button->isCheckable()) {
                action->setCheckable(true);
                action->setChecked(button->isChecked());
            }
            // The button may be deleted while the menu is open or before the delayed click runs,
            // so it is held by a guarded pointer and tested again.
            QPointer<QAbstractButton> target(button);
            // After the menu has closed, so a popover the button opens is not closed with it.
            connect(action, &QAction::triggered, this, [target] {
                QTimer::singleShot(0, target, [target] {
                    if (target)
                        target->click();
                });
            });
        }
    }
}

} // namespace quorlai
