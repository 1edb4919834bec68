/*
 * Shows a code as a row of line edits and keeps their texts together in m_digits. What the user
 * types or pastes in one box goes to boxEdited, which has otpDigitsFromInput work out the texts of
 * the whole row and the box to focus next, then writes both back. An owner sets the row through
 * setDigits. Both paths store m_digits before digitsChanged goes out, so a listener finds the new
 * digits in place.
 */
#include "ui/kit/OTPDigitFields.h"

#include "start/FieldBorder.h"
#include "render/OTPDigits.h"
#include "ui/kit/KitStyle.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace quorlai {

namespace {

class DigitBox : public QLineEdit {
public:
    DigitBox(const OTPDigitFields::Style& style, QWidget* parent) : QLineEdit(parent), m_style(style) {
        setFrame(false);
        setAlignment(Qt::AlignCenter);
        setFixedSize(qRound(style.boxWidth), qRound(style.boxHeight));
        setFont(interFont(AppFonts::Weight::semibold, style.fontSize));
        // The line edit's own background is transparent so that the shape painted beneath it stays
        // visible.
        setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(cssColor(style.foreground)));
    }

protected:
    // The inner scope ends the painter before the base class paints, as a widget takes only one
    // active painter at a time.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            // A stroke is centred on its path, so a border of 1 moves the path in by 0.5 and is
            // not cut off at the widget's edge.
            const qreal inset = m_style.borderWidth / 2;
            const QPainterPath shape =
                roundedPath(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_style.cornerRadius);
            p.fillPath(shape, m_style.background);
            p.setPen(QPen(m_style.border, m_style.borderWidth));
            p.drawPath(shape);
        }
        QLineEdit::paintEvent(event);
    }

private:
    OTPDigitFields::Style m_style;
};

} // namespace

const OTPDigitFields::Style& OTPDigitFields::Style::authScreen() {
    // The box's edge stands out 3:1 on the black page.
    static const Style style{12,
                             45,
                             55,
                             24,
                             10,
                             QColor(255, 255, 255, qRound(0.03 * 255)),
                             QColor(255, 255, 255, qRound(0.45 * 255)),
                             1,
                             Qt::white};
    return style;
}

const OTPDigitFields::Style& OTPDigitFields::Style::verificationSheet() {
    // Colours of the palette current when first used; a later theme change does not alter them.
    static const Style style = [] {
        const ThemePalette& p = ThemeManager::currentPalette();
        return Style{12, 45, 55, 22, 8, p.backgroundTertiary, fieldBorder(p), 1, p.textPrimary};
    }();
    return style;
}

OTPDigitFields::OTPDigitFields(const Style& style, QWidget* parent)
    : QWidget(parent), m_style(style), m_digits(count, QString()) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(qRound(style.spacing));
    row->setAlignment(Qt::AlignCenter);
    for (int i = 0; i < count; ++i) {
        auto* box = new DigitBox(style, this);
        box->setObjectName(QStringLiteral("digit%1").arg(i + 1));
        box->setAccessibleName(tr("Digit %1").arg(i + 1));
        // textEdited is not sent for setText, so the texts written back to the boxes do not call
        // boxEdited again.
        connect(box, &QLineEdit::textEdited, this, [this, i](const QString& text) { boxEdited(i, text); });
        row->addWidget(box);
        m_boxes << box;
    }
}

// A list of another length than count is ignored whole, and an equal one sends no signal.
void OTPDigitFields::setDigits(const QStringList& digits) {
    if (digits.size() != count || digits == m_digits)
        return;
    m_digits = digits;
    for (int i = 0; i < count; ++i)
        if (m_boxes[i]->text() != digits[i])
            m_boxes[i]->setText(digits[i]);
    Q_EMIT digitsChanged();
}

std::optional<int> OTPDigitFields::focusedIndex() const {
    for (int i = 0; i < count; ++i)
        if (m_boxes[i]->hasFocus())
            return i;
    return std::nullopt;
}

// No index, or one outside the row, takes the focus off the boxes. The signal goes out on every
// call, even when the focus stays where it was.
void OTPDigitFields::setFocusedIndex(std::optional<int> index) {
    if (index && *index >= 0 && *index < count)
        m_boxes[*index]->setFocus(Qt::OtherFocusReason);
    else if (QWidget* focused = focusWidget(); focused && m_boxes.contains(focused))
        focused->clearFocus();
    Q_EMIT focusedIndexChanged();
}

void OTPDigitFields::boxEdited(int index, const QString& text) {
    const QStringList old = m_digits;
    const auto [boxes, focus] = otpDigitsFromInput(text, index, old, count);
    m_digits = boxes;
    // The edited box still holds the raw input, so it is corrected even when the digits come out
    // as before.
    for (int i = 0; i < count; ++i)
        if (m_boxes[i]->text() != boxes[i])
            m_boxes[i]->setText(boxes[i]);
    if (boxes != old)
        Q_EMIT digitsChanged();
    setFocusedIndex(focus);
}

} // namespace quorlai
