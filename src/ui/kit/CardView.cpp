/*
 * Wraps one content widget in a padded layout and paints the card behind it. The layout margins
 * and the painted shape must reserve the same room for the shadow, or the content would sit
 * off-centre from its padding.
 */
#include "ui/kit/CardView.h"

#include "ui/kit/KitStyle.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quorlai {

namespace {
constexpr int shadowRoom = 6; // room for the soft shadow below and around the card
}

// The card takes over the content as its child. A padding of 16 gives margins of 16, or 22 with a
// shadow.
CardView::CardView(QWidget* content, qreal padding, qreal cornerRadius, bool showBorder, bool showShadow,
                   QWidget* parent)
    : QWidget(parent), m_cornerRadius(cornerRadius), m_showBorder(showBorder), m_showShadow(showShadow) {
    auto* layout = new QVBoxLayout(this);
    const int room = showShadow ? shadowRoom : 0;
    const int pad = qRound(padding);
    layout->setContentsMargins(pad + room, pad + room, pad + room, pad + room);
    content->setParent(this);
    layout->addWidget(content);
}

void CardView::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int room = m_showShadow ? shadowRoom : 0;
    // The half-pixel inset centres the 1-wide outline on a pixel row, which keeps it sharp.
    const QRectF card = QRectF(rect()).adjusted(room + 0.5, room + 0.5, -room - 0.5, -room - 0.5);
    if (m_showShadow) {
        // Black at 10 %, radius 4, 2 points down: a few widening translucent outlines.
        for (int i = 4; i >= 1; --i) {
            // Alphas run 5, 6, 8, 13 from the widest outline inwards and add up where they
            // overlap. The widest reaches 4 + 2 = 6 below the card, all of shadowRoom.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 26 / (i + 1)));
            p.drawRoundedRect(card.translated(0, 2).adjusted(-i, -i, i, i), m_cornerRadius + i, m_cornerRadius + i);
        }
    }
    const QPainterPath shape = roundedPath(card, m_cornerRadius);
    p.fillPath(shape, palette.backgroundPrimary);
    if (m_showBorder) {
        p.setPen(QPen(palette.borderSecondary, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
}

} // namespace quorlai
