/*
 * Paints a rounded fill chosen by hover state, then the icon centred over it, reading the theme at
 * each paint.
 */
#include "ui/kit/FlatIconButton.h"

#include "start/ThemePalette.h"
#include "ui/kit/KitStyle.h"

#include <QPainter>

namespace quorlai {

FlatIconButton::FlatIconButton(qreal radius, Fill hover, Fill rest, QWidget* parent)
    : QToolButton(parent), m_radius(radius), m_hover(std::move(hover)), m_rest(std::move(rest)) {
    // Makes Qt repaint when the mouse enters or leaves, so the fill can change.
    setAttribute(Qt::WA_Hover);
}

void FlatIconButton::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemePalette::current();
    const Fill& fill = underMouse() && isEnabled() ? m_hover : m_rest;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Calling an empty std::function would throw; no fill means nothing behind the icon.
    if (fill)
        p.fillPath(roundedPath(QRectF(rect()), m_radius), fill(palette));
    QRect place(QPoint(), iconSize());
    place.moveCenter(rect().center());
    icon().paint(&p, place, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

} // namespace quorlai
