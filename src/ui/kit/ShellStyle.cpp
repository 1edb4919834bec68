/*
 * Paints the shell's small building blocks: separators, rounded containers, avatars and buttons
 * made of a row of widgets. Their setters store a value and ask for a repaint, and the paint
 * methods read the stored state, taking theme colours from the current palette at that moment. The
 * row button also tracks hover and keyboard focus from events, and has its own accessible
 * interface so that assistive technology goes through the same click as other input.
 */
#include "ui/kit/ShellStyle.h"

#include "start/ThemeManager.h"
#include "ui/kit/KitStyle.h"

#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorlai {

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeManager::currentPalette().borderSecondary);
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(QRectF(rect()), m_radius), m_fill);
    if (m_border.isValid()) {
        p.setPen(QPen(m_border, 1));
        // The 1-pixel pen is centred on its path, so the path moves in by half a pixel: on a 100
        // by 40 box it runs from 0.5 to 99.5 and from 0.5 to 39.5, and the line stays inside the
        // widget.
        p.drawPath(roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius));
    }
}

AvatarView::AvatarView(QString text, int diameter, QColor fill, qreal fontSize, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_fill(std::move(fill)), m_fontSize(fontSize) {
    // The equal sides make the ellipse drawn over the whole rectangle a circle.
    setFixedSize(diameter, diameter);
}

void AvatarView::setText(const QString& text) {
    m_text = text;
    update();
}

void AvatarView::setFill(const QColor& fill) {
    m_fill = fill;
    update();
}

void AvatarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // No pen for the ellipse, or it would get an outline; the text below needs one again.
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill);
    p.drawEllipse(QRectF(rect()));
    p.setPen(Qt::white);
    p.setFont(interFont(AppFontWeights::semibold, m_fontSize));
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

namespace {

// What assistive technology sees of a row button. Qt's own button interface flips a checkable button
// for the toggle action without a click, so a screen reader's toggle would change its look and nothing
// else: every action here clicks, as the pointer and the keyboard do.
class RowButtonAccessible : public QAccessibleWidget {
public:
    explicit RowButtonAccessible(RowButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    // The role follows the button's checkable state at the time of asking, so it stays right when
    // that state is changed after construction.
    QAccessible::Role role() const override {
        return button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override {
        // Offers one of the two click actions, followed by what the base class offers for widgets
        // in general.
        return QStringList{button()->isCheckable() ? toggleAction() : pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        // Both names are taken whatever the button's kind, and neither reaches the base class,
        // even when the button is disabled and nothing is clicked.
        if (name == pressAction() || name == toggleAction()) {
            if (button()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Goes by the object's C++ type rather than the class name: RowButton has no Q_OBJECT, so its
// meta-object carries the name of its base. Null leaves other objects to the remaining factories.
QAccessibleInterface* rowButtonAccessible(const QString&, QObject* object) {
    if (auto* button = dynamic_cast<RowButton*>(object))
        return new RowButtonAccessible(button);
    return nullptr;
}

} // namespace

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent), m_row(new QHBoxLayout(this)) {
    // The static's initialiser runs once, so the factory is registered with the first button and
    // not again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(rowButtonAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_row->setContentsMargins(12, 12, 12, 12);
    m_row->setSpacing(8);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and not by a click.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RowButton::add(QWidget* widget, int stretch, Qt::Alignment alignment) {
    // Without this the child would be the target of the click and the cursor, and the button under
    // it would miss them.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_row->addWidget(widget, stretch, alignment);
}

void RowButton::setFill(std::optional<QColor> fill) {
    m_fill = fill;
    update();
}

void RowButton::setOutline(std::optional<QColor> color, qreal width) {
    m_outline = color;
    m_outlineWidth = width;
    update();
}

void RowButton::setCornerRadius(qreal radius) {
    m_radius = radius;
    update();
}

void RowButton::setHoverColor(std::optional<QColor> color) {
    m_hover = color;
    update();
}

// The button has no text or icon to measure, so its size comes from the row layout, margins
// included.
QSize RowButton::sizeHint() const {
    return m_row->sizeHint();
}

QSize RowButton::minimumSizeHint() const {
    return m_row->minimumSize();
}

// Paints in layers, each over the last: fill, hover colour, outline, focus ring. The hover colour
// goes over the fill instead of replacing it, so a translucent one tints it. The child widgets are
// drawn after all of these.
void RowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, m_radius, m_radius);
    if (m_fill)
        p.fillPath(shape, *m_fill);
    if (m_hovered && m_hover)
        p.fillPath(shape, *m_hover);
    if (m_outline)
        p.strokePath(shape, QPen(*m_outline, m_outlineWidth));
    if (m_keyboardFocus && hasFocus())
        p.strokePath(shape, QPen(ThemeManager::currentPalette().focusRing, 2));
}

void RowButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RowButton::focusInEvent(QFocusEvent* event) {
    // The ring marks where the keyboard is, not the widget that happened to get focus first.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void RowButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void RowButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace quorlai
