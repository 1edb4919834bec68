/*
 * Draws a turning arc while shown, and stacks it above an optional message. The show event starts
 * the spinner's timer and the hide event kills it; each tick moves the angle and asks for a
 * repaint, so painting only reads state.
 */
#include "ui/kit/LoadingView.h"

#include "ui/kit/KitStyle.h"

#include <QLabel>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace quorlai {

Spinner::Spinner(int diameter, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_color(ThemeManager::currentPalette().textSecondary) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(tr("Loading"));
}

void Spinner::setColor(const QColor& color) {
    m_color = color;
    update();
}

void Spinner::showEvent(QShowEvent*) {
    // Zero means no timer; a second one would double the speed and leave the first running with
    // its id lost.
    if (!m_timer)
        m_timer = startTimer(16);
}

void Spinner::hideEvent(QHideEvent*) {
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void Spinner::timerEvent(QTimerEvent*) {
    // Eight degrees per 16 ms tick makes a full turn in 45 ticks, about 0.7 seconds.
    m_angle = (m_angle + 8) % 360;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A tenth of the diameter, but at least 1.5: 32 gives 3.2, while 10 gives 1.5. Insetting by
    // the full pen width keeps the stroke inside the widget.
    const qreal pen = qMax(1.5, m_diameter / 10.0);
    const QRectF r = QRectF(0, 0, m_diameter, m_diameter).adjusted(pen, pen, -pen, -pen);
    p.setPen(QPen(withOpacity(m_color, 0.2), pen));
    p.drawEllipse(r);
    p.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns
    // the 100-degree arc clockwise.
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

int LoadingView::spinnerDiameter(LoadingSize size) {
    switch (size) {
    case LoadingSize::small:
        return 16;
    case LoadingSize::medium:
        return 24;
    case LoadingSize::large:
        break;
    }
    return 32;
}

LoadingView::LoadingView(std::optional<QString> message, LoadingSize size, QWidget* parent) : QWidget(parent) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignCenter);
    auto* spinner = new Spinner(spinnerDiameter(size), this);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    if (message) {
        auto* label = new QLabel(*message, this);
        label->setObjectName("loadingMessage");
        label->setFont(interFont(AppFonts::Weight::regular, size == LoadingSize::small ? 12 : 17));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, palette.textSecondary);
        label->setPalette(colours);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    setAccessibleName(message.value_or(tr("Loading")));
}

} // namespace quorlai
