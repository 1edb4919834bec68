#pragma once

#include <QProxyStyle>

namespace quorlai {

// The platform's own style, with the menu bar's overflow icons read from their pictures when they are
// first drawn. Making the menu bar asked for them at once, and reading the first picture probed every
// image plugin on the way to the first frame; the overflow button shows only in a very narrow window.
// The frame of a field one types in is drawn in the theme's field border: the base style derives it from
// the window colour, which leaves no visible box on a dark window. A main window places its content at once:
// it has no docks or tool bars to move, and it would start an animation, even one of no length, for each
// placing. The first animation on a thread makes its timer, and that waits for any module being loaded.
class AppStyle : public QProxyStyle {
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// Puts AppStyle over the style the application would otherwise use; once, before the first window.
void installAppStyle();

} // namespace quorlai
