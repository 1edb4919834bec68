/*
 * Draws a filled form button whose label makes room for a spinner while loading. Both state
 * setters pass through refreshState(), which updates the enabled state, the spinner's colour and
 * visibility, and its position. resizeEvent() and paintEvent() share the same 24 wide spinner
 * allowance, so the two must change together.
 */
#include "ui/kit/FormButton.h"

#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"

#include <QPainter>

namespace quorlai {

// The spinner has to exist before refreshState(), which uses it unchecked.
FormButton::FormButton(const QString& title, FormButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_spinner(new Spinner(16, this)) {
    setText(title);
    setAccessibleName(title);
    setFont(interFont(AppFonts::Weight::medium, 14));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spinner->hide();
    refreshState();
}

void FormButton::setLoading(bool loading) {
    m_loading = loading;
    refreshState();
}

void FormButton::setDisabled(bool disabled) {
    m_disabled = disabled;
    refreshState();
}

namespace {

QColor fillOf(FormButton::FormButtonStyle style, const ThemePalette& palette) {
    return style == FormButton::FormButtonStyle::primary     ? palette.accent
           : style == FormButton::FormButtonStyle::secondary ? palette.controlBackground
                                                             : palette.destructive;
}

// Text on the other style; on a filled one white where it reads, else the window colour (a dark theme's
// accent is light).
QColor inkOf(FormButton::FormButtonStyle style, const ThemePalette& palette) {
    if (style == FormButton::FormButtonStyle::secondary)
        return palette.textPrimary;
    return inkOn(fillOf(style, palette), palette);
}

} // namespace

QColor FormButton::spinnerTint() const {
    return inkOf(m_style, ThemeManager::currentPalette());
}

void FormButton::refreshState() {
    // The two flags are kept apart so that the end of loading does not enable a button its owner
    // still holds disabled.
    setEnabled(!m_disabled && !m_loading);
    m_spinner->setColor(spinnerTint());
    m_spinner->setVisible(m_loading);
    // Loading moves the spinner without changing the button's size, so Qt sends no resize; the
    // handler ignores its argument, so null will do.
    resizeEvent(nullptr);
    update();
}

QSize FormButton::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 32 + (m_loading ? 24 : 0), qMax(44, fm.height())};
}

void FormButton::resizeEvent(QResizeEvent*) {
    const QFontMetrics fm(font());
    // Spinner and text are centred as one group: 16 for the spinner and 8 for the gap. With a
    // width of 200 and text 76 wide, the content is 100 and the spinner starts at 50.
    const int content = fm.horizontalAdvance(text()) + (m_loading ? 24 : 0);
    const int left = (width() - content) / 2;
    m_spinner->setGeometry(left, (height() - 16) / 2, 16, 16);
}

void FormButton::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    const QColor fill = fillOf(m_style, palette);
    const QColor text = inkOf(m_style, palette);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(QRectF(rect()), 12), fill);
    p.setPen(text);
    p.setFont(font());
    // Moving only the left edge by 24 shifts the centred text by 12. In the same example it starts
    // at 74, which is 8 past the spinner's end at 66.
    const QRect r = rect().adjusted(m_loading ? 24 : 0, 0, 0, 0);
    p.drawText(r, Qt::AlignCenter, this->text());
}

} // namespace quorlai
