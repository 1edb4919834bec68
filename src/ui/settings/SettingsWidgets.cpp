/*
 * Builds the small controls that settings screens are laid out from: a hand-painted switch, a row
 * of exclusive segments, and free functions that return styled labels, rows, buttons, dividers and
 * layouts. The widgets are created under the parent the caller passes, which then owns them. Theme
 * colours are read at two different moments: the switch and the divider look them up on every
 * paint, while labels and segments fix them when built and have to be built again to follow a
 * palette change.
 */
#include "ui/settings/SettingsWidgets.h"

#include "start/ThemeManager.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SymbolView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorlai {

SwitchToggle::SwitchToggle(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// At the hinted size of 34 by 20 the track runs from x = 1 to x = 33 and is 18 high, so the knob
// is 18 - 4 = 14 across. It starts at 1 + 2 = 3 when off and at 33 - 2 - 14 = 17 when on, a gap of
// 2 on either side.
void SwitchToggle::paintEvent(QPaintEvent*) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? palette.accent : withOpacity(palette.textSecondary, 0.35);
    // Comes after the on/off choice, so a disabled switch still shows which state it is in.
    if (!isEnabled())
        fill = withOpacity(fill, 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        // Without clearing the brush the ring would be filled and cover the track and knob just
        // drawn.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette.focusRing, 1.5));
        p.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), track.height() / 2, track.height() / 2);
    }
}

SegmentedPicker::SegmentedPicker(const QStringList& options, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    // The chosen segment's text reads on the accent as a primary button's does.
    const QColor onAccent = inkOn(palette.accent, palette);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Clicking the chosen segment cannot clear it, but it still emits selectedChanged with the
    // same index. Nothing is chosen until the first click or setSelected().
    m_group->setExclusive(true);
    for (int i = 0; i < options.size(); ++i) {
        auto* button = new QPushButton(options[i], this);
        button->setCheckable(true);
        // Push buttons inside a QDialog are auto-default, so Enter could otherwise press a
        // segment.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFont(interFont(AppFontWeights::regular, 12));
        button->setCursor(Qt::PointingHandCursor);
        QString corners;
        if (i == 0)
            corners = QStringLiteral("border-top-left-radius: 6px; border-bottom-left-radius: 6px;");
        // Appends rather than assigns: with a single option both conditions hold and the segment
        // gets all four corners rounded.
        if (i == options.size() - 1)
            corners += QStringLiteral("border-top-right-radius: 6px; border-bottom-right-radius: 6px;");
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { padding: 4px 12px; color: %1; background: %2; border: 1px solid %3; %5 }"
                "QPushButton:checked { color: %6; background: %4; border-color: %4; }")
                .arg(cssColor(palette.textPrimary), cssColor(palette.backgroundTertiary),
                     cssColor(palette.borderPrimary), cssColor(palette.accent), corners, cssColor(onAccent)));
        // The option's index is its id in the group; selected(), setSelected(), segment() and the
        // emitted signal all depend on that.
        m_group->addButton(button, i);
        row->addWidget(button);
    }
    row->addStretch(1);
    // idClicked follows clicks, not setChecked(), which is why setSelected() stays silent.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedPicker::selectedChanged);
}

// Gives -1 while no segment is chosen.
int SegmentedPicker::selected() const {
    return m_group->checkedId();
}

// An index without a segment is ignored and the current choice stays.
void SegmentedPicker::setSelected(int index) {
    if (QAbstractButton* button = m_group->button(index))
        button->setChecked(true);
}

// Null when the index has no segment.
QAbstractButton* SegmentedPicker::segment(int index) const {
    return m_group->button(index);
}

namespace settingsui {

QLabel* heading(const QString& title, QWidget* parent) {
    auto* label = plainTextLabel(
        title, AppFonts::font(AppFonts::Family::plusJakartaSans, AppFontWeights::semibold, 15), parent);
    setTextColor(label, withOpacity(ThemeManager::currentPalette().textPrimary, 0.8));
    return label;
}

QLabel* textLabel(const QString& content, qreal size, bool secondary, QWidget* parent, bool wrap) {
    auto* label = plainTextLabel(content, interFont(AppFontWeights::regular, size), parent);
    const ThemePalette& palette = ThemeManager::currentPalette();
    setTextColor(label, secondary ? palette.textSecondary : palette.textPrimary);
    label->setWordWrap(wrap);
    // A Minimum vertical policy makes the hinted height a floor, so a tight layout does not
    // squeeze the wrapped lines.
    if (wrap)
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// Takes the switch over: it becomes a child of the row and is destroyed with it, whatever its
// parent was before. The texts take all the spare width, which keeps the switch at the right edge.
QWidget* toggleRow(const QString& title, const QString& description, SwitchToggle* toggle, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(title, 13, false, row));
    texts->addWidget(textLabel(description, 11, true, row, true));
    layout->addLayout(texts, 1);
    toggle->setParent(row);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// The button arrives without a click handler, so the caller connects it. The one tint colours
// symbol, title, fill and outline.
QAbstractButton* actionButton(const QString& symbol, const QString& title, const QColor& tint,
                              QWidget* parent) {
    auto* button = new RowButton(parent);
    button->setAccessibleName(title);
    button->row()->setContentsMargins(14, 8, 14, 8);
    button->row()->setSpacing(6);
    button->add(new SymbolView(symbol, 12, tint, button));
    auto* label = plainTextLabel(title, interFont(AppFontWeights::medium, 12), button);
    setTextColor(label, tint);
    button->add(label);
    button->setFill(withOpacity(tint, 0.10));
    button->setOutline(withOpacity(tint, 0.20), 1);
    button->setCornerRadius(8);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

namespace {
class FadedDivider : public QWidget {
public:
    FadedDivider(qreal opacity, QWidget* parent) : QWidget(parent), m_opacity(opacity) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), withOpacity(ThemeManager::currentPalette().borderPrimary, m_opacity));
    }

private:
    qreal m_opacity;
};
} // namespace

QWidget* divider(qreal opacity, QWidget* parent) {
    return new FadedDivider(opacity, parent);
}

// Installs the layout on the owner, which must not have one yet. Top alignment leaves spare height
// below the items instead of spreading it between them.
QVBoxLayout* stack(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

} // namespace settingsui
} // namespace quorlai
