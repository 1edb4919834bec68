#pragma once

#include <QColor>
#include <QToolButton>
#include <functional>

namespace quorlai {

struct ThemePalette;

// An icon button drawn flat: a rounded fill at rest (none by default) and another under the mouse, taken
// from the theme each time it paints. Painted rather than styled: a style sheet per button costs more to
// set up than the rest of the button.
class FlatIconButton : public QToolButton {
public:
    using Fill = std::function<QColor(const ThemePalette&)>;

    FlatIconButton(qreal radius, Fill hover, Fill rest, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    Fill m_hover;
    Fill m_rest;
};

} // namespace quorlai
