/*
 * Follows the service's required-update state and, while one is pending, closes or disables every
 * top-level window that may not stay. The change signal leads to follow(), which sweeps the
 * windows already open and installs an event filter for those shown later. Both paths ask
 * mayStay() and then call shut(), which records what it had to disable so that follow() can undo
 * it.
 */
#include "ui/update/RequiredUpdateWindowGuard.h"

#include "update/UpdateService.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>

namespace quorlai {

RequiredUpdateWindowGuard::RequiredUpdateWindowGuard(UpdateService& updates, QWidget* mainWindow, QObject* parent)
    : QObject(parent), m_updates(updates), m_main(mainWindow) {
    connect(&m_updates, &UpdateService::requiredUpdateChanged, this, &RequiredUpdateWindowGuard::follow);
    // The signal only reports changes, so a requirement that already holds at construction is
    // picked up here.
    follow();
}

bool RequiredUpdateWindowGuard::mayStay(QWidget* window) const {
    if (window == m_main || !window->isVisible())
        return true;
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop)
        return true;
    return window->property(allowedProperty).toBool();
}

void RequiredUpdateWindowGuard::shut(QWidget* window) {
    bool closed = false;
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
        closed = !dialog->isVisible();
    }
    if (!closed)
        closed = window->close();
    // A window that was already disabled is not recorded; otherwise lifting the requirement would
    // enable something another part had switched off.
    if (!closed && window->isEnabled()) {
        window->setEnabled(false);
        m_disabled << window;
    }
}

void RequiredUpdateWindowGuard::follow() {
    const bool required = m_updates.requiredUpdate().has_value();
    if (required == m_active)
        return;
    m_active = required;
    if (required) {
        qApp->installEventFilter(this);
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!mayStay(window))
                shut(window);
        }
        return;
    }
    qApp->removeEventFilter(this);
    for (const QPointer<QWidget>& window : std::as_const(m_disabled)) {
        if (window)
            window->setEnabled(true);
    }
    m_disabled.clear();
}

bool RequiredUpdateWindowGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget != m_main) {
            // Closed once it has finished showing: closing from inside its show is not reliable.
            QTimer::singleShot(0, widget, [this, widget] {
                // Asked again because the timer fires on a later pass of the event loop, when the
                // requirement may be lifted or the window hidden.
                if (m_active && !mayStay(widget))
                    shut(widget);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorlai
