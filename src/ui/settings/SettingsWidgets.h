#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QVBoxLayout;

namespace quorlai {

// A switch-style toggle tinted with the palette's accent; it has no visible label of its own.
class SwitchToggle : public QAbstractButton {
    Q_OBJECT

public:
    explicit SwitchToggle(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {34, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A row of mutually exclusive segments; `selected` is the index of the chosen one.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    SegmentedPicker(const QStringList& options, QWidget* parent = nullptr);
    int selected() const;
    // Without emitting selectedChanged.
    void setSelected(int index);
    QAbstractButton* segment(int index) const;

Q_SIGNALS:
    void selectedChanged(int index);

private:
    QButtonGroup* m_group;
};

namespace settingsui {

// A section title: Plus Jakarta Sans SemiBold 15 in the primary text colour at 80 %.
QLabel* heading(const QString& text, QWidget* parent);
// Plain text in Inter at `size`, in the secondary colour when `secondary`, wrapping when `wrap`.
QLabel* textLabel(const QString& text, qreal size, bool secondary, QWidget* parent, bool wrap = false);
// Title over description on the left, the switch on the right.
QWidget* toggleRow(const QString& title, const QString& description, SwitchToggle* toggle, QWidget* parent);
// A tinted button: symbol and title on the tint at 10 % with a 20 % outline.
QAbstractButton* actionButton(const QString& symbol, const QString& title, const QColor& tint, QWidget* parent);
// A divider line at the given opacity of the border colour.
QWidget* divider(qreal opacity, QWidget* parent);
// A leading-aligned vertical stack with `spacing` between items and no margins.
QVBoxLayout* stack(QWidget* owner, int spacing);

} // namespace settingsui
} // namespace quorlai
