/*
 * Draws the small building blocks of the agent pane: a tinted container, a symbol button, a
 * scrolling text box, and helpers for labels, fonts and help texts. The widgets paint themselves
 * from stored values, so their setters store and then ask for a repaint, or for a new layout where
 * the size depends on the value. The text box also fixes its own height from its wrapped text
 * whenever it is resized.
 */
#include "ui/agent/PaneWidgets.h"

#include "render/Symbols.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/KitStyle.h"

#include <QFontDatabase>
#include <QtMath>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorlai {

TintedBox::TintedBox(qreal radius, QWidget* parent) : QWidget(parent), m_radius(radius) {}

void TintedBox::setFill(const QColor& fill) {
    m_fill = fill;
    update();
}

void TintedBox::setBorder(const QColor& color, qreal width) {
    m_border = color;
    m_borderWidth = width;
    update();
}

void TintedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so half its width would fall outside the widget and be cut
    // off. A width of 2 moves the path in by 1 on each side.
    const qreal inset = m_borderWidth / 2;
    const QPainterPath path = roundedPath(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_radius);
    if (m_fill.isValid())
        p.fillPath(path, m_fill);
    if (m_borderWidth > 0 && m_border.isValid()) {
        p.setPen(QPen(m_border, m_borderWidth));
        p.drawPath(path);
    }
}

SymbolButton::SymbolButton(const QString& symbol, qreal symbolSize, const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_symbolSize(symbolSize),
      m_textFont(interFont(AppFontWeights::regular, 12)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, while a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

void SymbolButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    update();
}

void SymbolButton::setColor(const QColor& color) {
    m_color = color;
    update();
}

QColor SymbolButton::color() const {
    // Looked up on each call rather than stored, so a button without its own colour takes the new
    // one at its next paint after a theme change.
    return m_color.value_or(ThemeManager::currentPalette().textSecondary);
}

void SymbolButton::setTextFont(const QFont& font) {
    m_textFont = font;
    updateGeometry();
}

// Must agree with the offsets in paintEvent(). With a symbol of 12 and a text 40 wide, the width
// is 12 + 8 + 4 + 40 = 64: the symbol starts at 4, the text at 20, and 4 remain on the right.
QSize SymbolButton::sizeHint() const {
    int width = qCeil(m_symbolSize) + 8;
    int height = qMax(qCeil(m_symbolSize), QFontMetrics(m_textFont).height()) + 6;
    if (!text().isEmpty())
        width += 4 + QFontMetrics(m_textFont).horizontalAdvance(text());
    return {width, height};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = this->color();
    if (!isEnabled())
        color = withOpacity(color, 0.4);
    else if (isDown())
        color = withOpacity(color, 0.7);
    qreal x = 4;
    if (!m_symbol.isEmpty()) {
        // Rendered at twice the logical size or more, then drawn into the logical rectangle, which
        // keeps the symbol sharp on a screen with ratio 1 too.
        const QImage image = Symbols::image(m_symbol, color, m_symbolSize, qMax<qreal>(2.0, devicePixelRatioF()));
        p.drawImage(QRectF(x, (height() - m_symbolSize) / 2, m_symbolSize, m_symbolSize), image);
        x += m_symbolSize + 4;
    }
    if (!text().isEmpty()) {
        p.setFont(m_textFont);
        p.setPen(color);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    if (hasFocus()) {
        p.setPen(QPen(ThemeManager::currentPalette().focusRing, 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

TextBox::TextBox(const QString& text, int maxHeight, int minHeight, QWidget* parent)
    : QScrollArea(parent), m_label(new QLabel), m_maxHeight(maxHeight), m_minHeight(minHeight) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setFont(monospaceFont(12));
    m_label->setContentsMargins(8, 8, 8, 8);
    m_label->setText(text);
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, palette.textPrimary);
    m_label->setPalette(labelPalette);
    setWidget(m_label);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimScrollBar(verticalScrollBar());
    viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns this property on. A filled label would cover the
    // rounded background that paintEvent() draws.
    m_label->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TextBox::setText(const QString& text) {
    if (m_label->text() == text)
        return;
    m_label->setText(text);
    updateGeometry();
}

QString TextBox::text() const { return m_label->text(); }

// The height is that of the text wrapped at the current width, held between the two limits: with
// limits 0 and 160, a content of 90 gives 90 and one of 400 gives 160 and a scroll bar. The floor
// of 200 keeps a box not yet laid out from measuring its text in a tiny column.
QSize TextBox::sizeHint() const {
    const int width = qMax(viewport()->width(), 200);
    const int content = m_label->heightForWidth(width);
    return {width, qBound(m_minHeight, content, m_maxHeight)};
}

QSize TextBox::minimumSizeHint() const { return {80, sizeHint().height()}; }

void TextBox::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const int wanted = sizeHint().height();
    // Fixing the height causes another resize event; the comparison ends that cycle once the
    // height fits.
    if (wanted != height())
        setFixedHeight(wanted);
}

void TextBox::paintEvent(QPaintEvent* event) {
    {
        // A scroll area paints on its viewport, not on itself. The inner block ends this painter
        // before the base class runs.
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(QRectF(viewport()->rect()), 4), ThemeManager::currentPalette().backgroundTertiary);
    }
    QScrollArea::paintEvent(event);
}

QFont monospaceFont(qreal size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The size is set in whole pixels, so 11.4 becomes 11.
    font.setPixelSize(qRound(size));
    return font;
}

QLabel* paneLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

void setHelp(QWidget* widget, const QString& help, const QString& accessibleName) {
    widget->setToolTip(help);
    widget->setAccessibleName(accessibleName.isEmpty() ? help : accessibleName);
}

} // namespace quorlai
