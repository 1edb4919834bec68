/*
 * Paints a rounded accent-coloured tile with a downward arrow, scaled to the fixed size given at
 * construction.
 */
#include "ui/update/UpdateIconView.h"

#include "start/ThemeManager.h"
#include "ui/kit/KitStyle.h"

#include <QPainter>

namespace quorlai {

UpdateIconView::UpdateIconView(QWidget* parent, int size) : QWidget(parent) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void UpdateIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeManager::currentPalette().accent;
    // Lengths are given on a 52-unit grid: a 104-pixel widget has a unit of 2, so the 3-unit
    // margin becomes 6 pixels.
    const qreal unit = width() / 52.0;
    const QRectF tile = QRectF(rect()).adjusted(3 * unit, 3 * unit, -3 * unit, -3 * unit);
    p.fillPath(roundedPath(tile, 11 * unit), accent);
    // A light accent gets a black arrow and others a white one, to keep it visible on the tile.
    QPen pen(accent.lightnessF() > 0.7 ? QColor(0, 0, 0) : QColor(255, 255, 255), 4.2 * unit);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const QPointF c = tile.center();
    p.drawLine(QPointF(c.x(), c.y() - 11 * unit), QPointF(c.x(), c.y() + 10 * unit));
    QPainterPath head;
    head.moveTo(c.x() - 9 * unit, c.y() + 1 * unit);
    head.lineTo(c.x(), c.y() + 10 * unit);
    head.lineTo(c.x() + 9 * unit, c.y() + 1 * unit);
    p.drawPath(head);
}

} // namespace quorlai
