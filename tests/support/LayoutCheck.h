#pragma once

#include <QColor>
#include <QImage>
#include <QStringList>

class QWidget;

namespace quorlai::test {

// What a person notices at once on a rendered screen, one sentence each. `shot` is `root` as rendered.
struct LayoutFindings {
    // A control or text cut off by the window or its parent (outside scrolling areas), two controls or
    // texts drawn over each other, a title, button or link text cut short.
    QStringList layout;
    // Text whose colour does not stand out from what it is drawn on (WCAG AA: 4.5:1, 3:1 for large text).
    QStringList contrast;
};
LayoutFindings layoutFindings(QWidget& root, const QImage& shot);

// The WCAG contrast ratio of two colours, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

} // namespace quorlai::test
