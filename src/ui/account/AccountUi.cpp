/*
 * Supplies small shared pieces of the account screens: plain-text labels and message lines, the
 * sheet background, dimming, and a button whose spinner can replace its symbol. The message lines
 * are built by kit classes and then passed through plainLine(). IconButton places its spinner and
 * symbol itself, once at construction and again on every resize.
 */
#include "ui/account/AccountUi.h"

#include "base/Error.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/SymbolView.h"

#include <QGraphicsOpacityEffect>
#include <QLayout>

namespace quorlai {

QLabel* accountLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                     bool wrap) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(wrap);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
    return label;
}

namespace {
// Qt labels by default guess whether a text is markup. Switching each nested label to plain text
// makes a message that contains markup appear literally.
QWidget* plainLine(FormMessage* line, const QString& objectName) {
    for (QLabel* label : line->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    line->setObjectName(objectName);
    return line;
}
} // namespace

QWidget* errorLine(const QString& text, QWidget* parent, const QString& objectName) {
    return plainLine(new FormErrorMessage(text, parent), objectName);
}

QWidget* successLine(const QString& text, QWidget* parent, const QString& objectName) {
    return plainLine(new FormSuccessMessage(text, parent), objectName);
}

QWidget* validationLine(const QString& text, QWidget* parent, const QString& objectName) {
    return plainLine(new FormValidationError(text, parent), objectName);
}

void paintSheetSurface(QWidget* sheet) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPalette surface = sheet->palette();
    surface.setColor(QPalette::Window, palette.backgroundPrimary);
    surface.setColor(QPalette::WindowText, palette.textPrimary);
    sheet->setPalette(surface);
    sheet->setAutoFillBackground(true);
}

QString errorSentence(const std::exception& error) {
    // The pointer form of the cast gives null for other exceptions, whose what() text is then read
    // as UTF-8.
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

// Undimming removes whatever graphics effect the widget has. Dimming keeps an opacity effect that
// is already there, whatever its strength, so repeated calls create no new one.
void setDimmed(QWidget* widget, bool dimmed) {
    if (!dimmed) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    if (qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()))
        return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.5);
    widget->setGraphicsEffect(effect);
}

IconButton::IconButton(const QString& title, const QString& symbol, Style style, QWidget* parent)
    : StyledButton(title, style, parent), m_spinner(new Spinner(12, this)) {
    const QColor tint =
        style == Style::secondary ? ThemeManager::currentPalette().textPrimary : QColor(Qt::white);
    if (!symbol.isEmpty()) {
        m_symbol = new SymbolView(symbol, 12, tint, this);
        m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_spinner->setColor(tint);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
    setLeadingSpace(18);
    place();
}

// Only swaps the spinner and the symbol; the button stays clickable unless the caller also
// disables it.
void IconButton::setBusy(bool busy) {
    m_busy = busy;
    m_spinner->setVisible(busy);
    if (m_symbol)
        m_symbol->setVisible(!busy);
}

void IconButton::resizeEvent(QResizeEvent* event) {
    StyledButton::resizeEvent(event);
    place();
}

void IconButton::place() {
    // The label is centred in the room left of the leading space; the symbol sits just before it.
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int room = width() - 32 - 18;
    const int textLeft = 16 + 18 + qMax(0, (room - textWidth) / 2);
    const int x = textLeft - 18;
    const int y = (height() - 12) / 2;
    m_spinner->setGeometry(x, y, 12, 12);
    if (m_symbol)
        m_symbol->setGeometry(x, y, 12, 12);
}

} // namespace quorlai
