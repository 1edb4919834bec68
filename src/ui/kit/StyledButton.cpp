/*
 * Paints a push button by hand from its label, its style and one press value that runs from 0 to
 * 1. The pressed and released signals drive a single animation, and each step of it stores the
 * press value and requests a repaint. The leading space enters both the size hint and the label's
 * rectangle, so those two have to agree.
 */
#include "ui/kit/StyledButton.h"

#include "ui/kit/KitStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVariantAnimation>

namespace quorlai {

StyledButton::StyledButton(const QString& title, Style style, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_animation(new QVariantAnimation(this)) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFont(interFont(AppFonts::Weight::medium, 14));
    setAccessibleName(title);
    m_animation->setDuration(AppAnimations::quickMs);
    m_animation->setEasingCurve(AppAnimations::curve());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_press = v.toReal();
        update();
    });
    // Starts from the current press value, not from an end point: a button let go at 0.6 eases
    // from 0.6 back to 0 instead of jumping to 1 first.
    auto animateTo = [this](qreal target) {
        m_animation->stop();
        m_animation->setStartValue(m_press);
        m_animation->setEndValue(target);
        m_animation->start();
    };
    connect(this, &QAbstractButton::pressed, this, [animateTo] { animateTo(1.0); });
    connect(this, &QAbstractButton::released, this, [animateTo] { animateTo(0.0); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StyledButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void StyledButton::setStyle(Style style) {
    m_style = style;
    update();
}

void StyledButton::setLeadingSpace(int width) {
    m_leadingSpace = width;
    updateGeometry();
    update();
}

void StyledButton::setFullWidth(bool fullWidth) {
    m_fullWidth = fullWidth;
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

// The 32 is the 16 on either side that paintEvent takes off the label's rectangle; change both
// together. A label 60 wide with a leading space of 20 asks for 112.
QSize StyledButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int width = fm.horizontalAdvance(text()) + 32 + m_leadingSpace;
    // Primary: at least 44 high; the others are the label plus 12 above and below.
    const int height = m_style == Style::primary ? qMax(44, fm.height()) : fm.height() + 24;
    return {width, height};
}

void StyledButton::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QColor fill, text;
    switch (m_style) {
    case Style::primary:
        fill = palette.accent;
        break;
    case Style::secondary:
        fill = palette.controlBackground, text = palette.textPrimary;
        break;
    case Style::destructive:
        fill = palette.destructive;
        break;
    }
    // Only the secondary style sets a text colour above. For the others it is still invalid here,
    // and the ink is picked to go with the fill.
    if (!text.isValid())
        text = inkOn(fill, palette);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A button that does nothing now must not look like one that does.
    if (!isEnabled())
        p.setOpacity(0.4);
    // Scaling about the centre needs the move there and back, or the button would shrink towards
    // its top-left corner. Half pressed, the scale is 0.99.
    const qreal scale = 1.0 - 0.02 * m_press;
    const QPointF center = QRectF(rect()).center();
    p.translate(center);
    p.scale(scale, scale);
    p.translate(-center);
    // Half a pixel in on each side, so the outline's one-pixel pen stays inside the widget and is
    // not clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedPath(r, 12);
    p.fillPath(shape, withOpacity(fill, 1.0 - 0.2 * m_press));
    if (m_style == Style::secondary) {
        p.setPen(QPen(palette.borderPrimary, 1));
        p.drawPath(shape);
    }
    p.setPen(text);
    p.setFont(font());
    p.drawText(r.adjusted(16 + m_leadingSpace, 0, -16, 0), Qt::AlignCenter, this->text());
}

} // namespace quorlai
