/*
 * Drains a layout by taking its first item until none is left, recursing into nested layouts.
 */
#include "ui/kit/LayoutClearing.h"

#include <QLayout>
#include <QWidget>

namespace quorlai {

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        // takeAt hands over ownership; for a nested layout the item is the layout itself.
        delete item;
    }
}

} // namespace quorlai
