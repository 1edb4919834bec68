#include "ui/agent/AgentViewKit.h"

#include "render/Symbols.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHash>
#include <QLayout>
#include <QPainter>
#include <QPixmap>

namespace quorlai {

QString agentSymbol(const QString& name) {
    // The bundled icon set lacks these; each stands in with the nearest one it has.
    static const QHash<QString, QString> nearest{
        {QStringLiteral("plusminus.circle"), QStringLiteral("pencil")},
        {QStringLiteral("doc.badge.plus"), QStringLiteral("plus")},
        {QStringLiteral("scissors"), QStringLiteral("exclamationmark.circle")},
        {QStringLiteral("minus.circle"), QStringLiteral("xmark.circle")},
        {QStringLiteral("lock.shield"), QStringLiteral("lock")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
    };
    return nearest.value(name, name);
}

QIcon agentSymbolIcon(const QString& name, const QColor& color, qreal size) {
    return QIcon(QPixmap::fromImage(Symbols::image(agentSymbol(name), color, size)));
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QFont monospacedFont(qreal pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qRound(pixelSize));
    return font;
}

QFont headingFont(AppFonts::Weight weight, qreal pixelSize) {
    return AppFonts::font(AppFonts::Family::plusJakartaSans, weight, pixelSize);
}

QLabel* sectionHeading(const QString& title, QWidget* parent) {
    auto* label = plainLabel(title.toUpper(), interFont(AppFonts::Weight::semibold, 11),
                             ThemePalette::current().textTertiary, parent);
    label->setAccessibleName(title);
    label->setAccessibleDescription(QStringLiteral("heading"));
    return label;
}

QFrame* horizontalDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, ThemePalette::current().borderPrimary);
    line->setPalette(palette);
    return line;
}

void discardWidget(QWidget* widget) {
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void HoverButton::paintEvent(QPaintEvent*) {
    if (!underMouse() || !isEnabled())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(rect(), 4), ThemePalette::current().messageHover);
}

void HoverButton::enterEvent(QEnterEvent*) {
    update();
}

void HoverButton::leaveEvent(QEvent*) {
    update();
}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, const QFont& font, const QColor& color,
                         QWidget* parent)
    : QWidget(parent), m_text(text), m_mode(mode), m_color(color) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setToolTip(text);
    setAccessibleName(text);
}

void ElidedLabel::setText(const QString& text) {
    if (m_text == text)
        return;
    m_text = text;
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {qMin(metrics.horizontalAdvance(m_text) + 2, metrics.horizontalAdvance(QStringLiteral("M…M"))),
            metrics.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(m_text, m_mode, width()));
}

} // namespace quorlai
