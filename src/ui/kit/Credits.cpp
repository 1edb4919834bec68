#include "ui/kit/Credits.h"

#include "base/NumberText.h"
#include "start/ThemeManager.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quorlai {

QString formatCreditAmount(double amount) {
    if (!std::isfinite(amount))
        return QStringLiteral("—");
    QString text = number::fixed(amount, 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

CreditsBar::CreditsBar(double fraction, Look look, QWidget* parent)
    : QWidget(parent), m_fraction(fraction), m_look(look) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CreditsBar::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal radius = m_look == Look::gradient ? 4 : 3;
    // The track of the control fill: the card colour is the sheet's own, and an empty bar would vanish.
    p.setBrush(m_look == Look::gradient ? QColor(128, 128, 128, 51) : palette.controlBackground);
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    // A figure that is not a finite number draws no fill.
    if (!std::isfinite(m_fraction) || m_fraction <= 0)
        return;
    const qreal w = width() * std::min(m_fraction, 1.0);
    if (m_look == Look::gradient) {
        QLinearGradient gradient(0, 0, w, 0);
        gradient.setColorAt(0, palette.accent);
        gradient.setColorAt(1, palette.accentSecondary);
        p.setBrush(gradient);
    } else {
        p.setBrush(palette.accent);
    }
    p.drawRoundedRect(QRectF(0, 0, w, height()), radius, radius);
}

} // namespace quorlai
