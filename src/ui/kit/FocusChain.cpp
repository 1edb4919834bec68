#include "ui/kit/FocusChain.h"

#include <QWidget>

namespace quorlai {

QWidget* chainTabOrder(QWidget* previous, QWidget* container) {
    // A container is no focus proxy of its controls: they are chained one by one.
    for (QWidget* control : container->findChildren<QWidget*>())
        if (control->focusPolicy() & Qt::TabFocus) {
            if (previous)
                QWidget::setTabOrder(previous, control);
            previous = control;
        }
    return previous;
}

} // namespace quorlai
