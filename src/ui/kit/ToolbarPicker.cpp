/*
 * Draws a combo box and a menu button through one paint function, so both have the same frame,
 * text position and chevron. The constants below serve both the measuring and the painting, which
 * keeps a text from being cut at its natural width. The combo box remembers the width of its
 * widest entry in m_width, where -1 means it has to be measured again.
 */
#include "ui/kit/ToolbarPicker.h"

#include "render/Symbols.h"
#include "ui/kit/KitStyle.h"

#include <QEvent>
#include <QPainter>

namespace quorlai {

namespace {
constexpr int textInset = 8;
constexpr int chevronSize = 10;
constexpr int chevronInset = 8;
// Text, a gap, then the chevron.
constexpr int chevronGap = 6;
constexpr int pickerHeight = 26;
} // namespace

int toolbarpicker::widthFor(const QFontMetrics& metrics, const QString& text) {
    // A pixel or two over the advance: eliding measures fractional widths and would cut a text that
    // fits exactly.
    return textInset + metrics.horizontalAdvance(text) + 2 + chevronGap + chevronSize + chevronInset;
}

Symbols::Request toolbarpicker::chevron(const ThemePalette& palette) {
    return {QStringLiteral("chevron.down"), palette.textSecondary, chevronSize};
}

void toolbarpicker::paint(QWidget& widget, const QString& text, bool focused) {
    const ThemePalette& colors = ThemeManager::currentPalette();
    QPainter p(&widget);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect rect = widget.rect();
    const QPainterPath shape = roundedPath(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 6);
    p.fillPath(shape, colors.backgroundTertiary);
    p.setPen(QPen(focused ? colors.accent : colors.borderPrimary, 1));
    p.drawPath(shape);
    p.setPen(widget.isEnabled() ? colors.textPrimary : colors.textTertiary);
    p.setFont(widget.font());
    // The same insets as in widthFor(): of a width of 84 the text gets 52, two more than its
    // advance of 50.
    const QRect textRect = rect.adjusted(textInset, 0, -(chevronGap + chevronSize + chevronInset), 0);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               widget.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    const QImage chevron = Symbols::image(toolbarpicker::chevron(colors));
    p.drawImage(QRectF(rect.width() - chevronInset - chevronSize, (rect.height() - chevronSize) / 2.0,
                       chevronSize, chevronSize),
                chevron);
}

// The list is a popup window: it takes the application's palette, which follows the theme.
ToolbarPicker::ToolbarPicker(QWidget* parent) : QComboBox(parent), m_watched(model()) {
    setCursor(Qt::PointingHandCursor);
    // Only forgets the width. The measuring waits for the next sizeHint(), so adding a hundred
    // rows one by one costs one pass over the list, not a hundred, if no hint is asked in between.
    const auto measureAgain = [this] { m_width = -1; };
    connect(m_watched, &QAbstractItemModel::rowsInserted, this, measureAgain);
    connect(m_watched, &QAbstractItemModel::rowsRemoved, this, measureAgain);
    connect(m_watched, &QAbstractItemModel::dataChanged, this, measureAgain);
    connect(m_watched, &QAbstractItemModel::modelReset, this, measureAgain);
    connect(m_watched, &QAbstractItemModel::layoutChanged, this, measureAgain);
    connect(this, &QComboBox::currentIndexChanged, this, measureAgain);
}

QSize ToolbarPicker::sizeHint() const {
    // The signals are connected to the model present at construction. With any other model set,
    // the stored width is not used and each call measures again.
    if (m_width >= 0 && model() == m_watched)
        return {m_width, pickerHeight};
    // Starting from the current text gives a usable width for an empty list too: 34, the insets
    // and the chevron alone.
    int width = toolbarpicker::widthFor(fontMetrics(), currentText());
    for (int i = 0; i < count(); ++i)
        width = std::max(width, toolbarpicker::widthFor(fontMetrics(), itemText(i)));
    m_width = width;
    return {width, pickerHeight};
}

void ToolbarPicker::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_width = -1;
    // A font change gets only QWidget's handling now. The combo box's own part is put off until
    // the list is opened, while the width is already marked for measuring.
    if (event->type() == QEvent::FontChange) {
        m_listFontPending = true;
        QWidget::changeEvent(event);
        return;
    }
    QComboBox::changeEvent(event);
}

void ToolbarPicker::showPopup() {
    // Makes up for the font changes put off, however many there were, with one event before the
    // list shows. It goes straight to QComboBox, because this class's changeEvent() would only set
    // the flag again.
    if (m_listFontPending) {
        m_listFontPending = false;
        QEvent change(QEvent::FontChange);
        QComboBox::changeEvent(&change);
    }
    QComboBox::showPopup();
}

// The same as the size hint, so a layout that respects minimum sizes does not squeeze the picker
// below its widest entry.
QSize ToolbarPicker::minimumSizeHint() const { return sizeHint(); }

void ToolbarPicker::paintEvent(QPaintEvent*) { toolbarpicker::paint(*this, currentText(), hasFocus()); }

ToolbarMenuButton::ToolbarMenuButton(QWidget* parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
}

// Only one text to measure, so no width is remembered here.
QSize ToolbarMenuButton::sizeHint() const { return {toolbarpicker::widthFor(fontMetrics(), text()), pickerHeight}; }

void ToolbarMenuButton::paintEvent(QPaintEvent*) { toolbarpicker::paint(*this, text(), hasFocus()); }

} // namespace quorlai
