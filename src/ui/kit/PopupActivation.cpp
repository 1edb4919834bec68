#include "ui/kit/PopupActivation.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace quorlai {

namespace {

QWidget* widgetOf(const QWindow* window) {
    // A widget never shown has no window either; it must not match "no window has the keyboard".
    if (!window)
        return nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows)
        if (widget->windowHandle() == window)
            return widget;
    return nullptr;
}

void takeUpActivation() {
    if (QApplication::activePopupWidget() || QApplication::activeWindow())
        return;
    QWidget* window = widgetOf(QGuiApplication::focusWindow());
    if (!window || !window->isVisible())
        return;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

class PopupActivation : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A pop-up deleted with its owner hides on the way; the check waits until it is gone.
        if (event->type() == QEvent::Hide && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->windowType() == Qt::Popup)
            QTimer::singleShot(0, this, takeUpActivation);
        return false;
    }
};

} // namespace

void installPopupActivation() {
    static const char* const installed = "quorlaiPopupActivation";
    if (qApp->property(installed).toBool())
        return;
    qApp->setProperty(installed, true);
    qApp->installEventFilter(new PopupActivation(qApp));
}

} // namespace quorlai
