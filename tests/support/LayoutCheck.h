#pragma once

#include <QColor>
#include <QImage>
#include <QStringList>
#include <optional>

class QWidget;

namespace quorlai::test {

// What a person notices at once on a rendered screen, one sentence each. `shot` is `root` as rendered.
struct LayoutFindings {
    // A control or text cut off by the window or its parent (outside scrolling areas), two controls or
    // texts drawn over each other, a title, button or link text cut short.
    QStringList layout;
    // Text whose colour does not stand out from what it is drawn on (WCAG AA: 4.5:1, 3:1 for large text):
    // labels, field text and placeholders, and the text buttons and other controls paint themselves. A
    // field one can type in that shows no box: neither a line around it at 3:1 nor a fill of its own.
    QStringList contrast;
};
LayoutFindings layoutFindings(QWidget& root, const QImage& shot);

// Runs the layout passes Qt has queued, and those they queue in turn, as the event loop would before the
// next paint: a grab taken right after a change would otherwise show widgets where no frame draws them.
void settleLayouts();

// How far the strongest colour drawn in `area` of `shot` stands out from the colour that covers most of
// it (text against its ground); nothing when the area is one colour.
std::optional<double> textContrast(const QImage& shot, const QRect& area);

} // namespace quorlai::test
