/*
 * Gives scroll bars a narrow, arrowless look through a single proxy style that is created on first
 * use and then shared. The geometry is worked out in one place, and both hit testing and painting
 * ask for it there, so the handle that is drawn is also the one that can be grabbed. Controls
 * other than scroll bars fall through to the base style.
 */
#include "ui/kit/SlimScrollBar.h"

#include "start/ThemePalette.h"
#include "ui/kit/KitStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace quorlai {
namespace {

// The bar's thickness, the gap at each end of the groove and the shortest handle, in pixels.
constexpr int extent = 8;
constexpr int grooveInset = 2;
constexpr int minimumHandle = 24;

// One style shared by every slim bar: a per-bar style sheet would cost each bar a style of its own.
// It reads the theme when it paints, so a theme change needs nothing more than a repaint.
class SlimScrollBarStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent)
            return extent;
        if (metric == PM_ScrollBarSliderMin)
            return minimumHandle;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    // Splits the groove into the page area before the handle, the handle and the page area after
    // it. With a groove of 200, a range of 0 to 300 and a page step of 100, the handle is 200 *
    // 100 / 400 = 50 long. At position 150 it starts at 75, leaving 75 on each side.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const bool vertical = bar->orientation == Qt::Vertical;
        const QRect groove = vertical ? bar->rect.adjusted(0, grooveInset, 0, -grooveInset) : bar->rect.adjusted(grooveInset, 0, -grooveInset, 0);
        const int length = vertical ? groove.height() : groove.width();
        const int range = bar->maximum - bar->minimum;
        // With nothing to scroll the handle fills the groove, and the division is not reached with
        // a zero divisor. The product is taken in 64 bits because length times page step can
        // outgrow an int. The lower bound is capped by the length, as std::clamp needs its bounds
        // in order: a groove of 16 gives a handle of 16, not 24.
        const int handle = range <= 0 ? length
                                      : std::clamp(int(qint64(length) * bar->pageStep / (range + bar->pageStep)),
                                                   std::min(minimumHandle, length), length);
        // Only the length the handle leaves free is travelled, so at the maximum its end meets the
        // groove's end.
        const int offset =
            sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle, bar->upsideDown);
        const auto span = [&](int from, int size) {
            return vertical ? QRect(groove.x(), groove.y() + from, groove.width(), size)
                            : QRect(groove.x() + from, groove.y(), size, groove.height());
        };
        switch (part) {
        case SC_ScrollBarGroove:
            return groove;
        case SC_ScrollBarSlider:
            return span(offset, handle);
        case SC_ScrollBarSubPage:
            return span(0, offset);
        case SC_ScrollBarAddPage:
            return span(offset + handle, length - offset - handle);
        default: // no arrow buttons
            return {};
        }
    }

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& point,
                                     const QWidget* widget) const override {
        if (control != CC_ScrollBar)
            return QProxyStyle::hitTestComplexControl(control, option, point, widget);
        // The three parts cover the groove without overlapping; a point in the end gaps belongs to
        // none of them.
        for (SubControl part : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
            if (subControlRect(control, option, part, widget).contains(point))
                return part;
        return SC_None;
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // Nothing is drawn while there is nothing to scroll. Otherwise only the handle is, without
        // a groove behind it.
        if (bar->maximum <= bar->minimum)
            return;
        QRectF handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
        // One pixel comes off each long side, so an 8-pixel bar shows a 6-pixel handle, and the
        // corner radius of 3 rounds its ends fully.
        handle = bar->orientation == Qt::Vertical ? handle.adjusted(1, 0, -1, 0) : handle.adjusted(0, 1, 0, -1);
        const bool active = (bar->state & State_MouseOver) || (bar->activeSubControls & SC_ScrollBarSlider);
        // The painter belongs to the caller, so its pen, brush and hints are put back afterwards.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withOpacity(ThemePalette::current().textSecondary, active ? 0.55 : 0.35));
        painter->drawRoundedRect(handle, 3, 3);
        painter->restore();
    }
};

} // namespace

void useSlimScrollBar(QScrollBar* bar) {
    // A widget does not own the style set on it, so the application object does. The QPointer
    // turns null when that object deletes the style, and a later call then makes a new one.
    static QPointer<SlimScrollBarStyle> style;
    if (!style) {
        style = new SlimScrollBarStyle;
        style->setParent(qApp);
    }
    bar->setStyle(style);
    // Has the bar repainted as the pointer enters and leaves, which the stronger handle colour
    // depends on.
    bar->setAttribute(Qt::WA_Hover);
}

} // namespace quorlai
