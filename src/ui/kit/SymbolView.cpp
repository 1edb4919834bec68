/*
 * Draws one symbol centred in the widget and asks for its image at each paint, so a new name or
 * colour needs only a repaint.
 */
#include "ui/kit/SymbolView.h"

#include "render/Symbols.h"

#include <QPainter>

namespace quorlai {

SymbolView::SymbolView(const QString& name, qreal size, const QColor& color, QWidget* parent)
    : QWidget(parent), m_name(name), m_size(size), m_color(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& name) {
    m_name = name;
    update();
}

void SymbolView::setColor(const QColor& color) {
    m_color = color;
    update();
}

// Rounds up, so a size of 12.5 gets 13 and is not clipped.
QSize SymbolView::sizeHint() const { return {qCeil(m_size), qCeil(m_size)}; }

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage image = Symbols::image(m_name, m_color, m_size, qMax<qreal>(2.0, devicePixelRatioF()));
    p.drawImage(QRectF((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size), image);
}

} // namespace quorlai
