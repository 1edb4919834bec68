#pragma once

#include "start/AppFonts.h"
#include "start/ThemeManager.h"

#include <QEasingCurve>
#include <QFontDatabase>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

namespace quorlai {

// The two shared animation curves.
struct AppAnimations {
    static constexpr int quickMs = 150;
    static constexpr int standardMs = 250;
    static QEasingCurve curve() { return QEasingCurve::InOutQuad; }
};

// Shared font weights views pass to AppFonts.
struct AppFontWeights {
    static constexpr AppFonts::Weight regular = AppFonts::Weight::regular;
    static constexpr AppFonts::Weight medium = AppFonts::Weight::medium;
    static constexpr AppFonts::Weight semibold = AppFonts::Weight::semibold;
    static constexpr AppFonts::Weight bold = AppFonts::Weight::bold;
};

inline QFont interFont(AppFonts::Weight weight, qreal size) {
    return AppFonts::font(AppFonts::Family::inter, weight, size);
}

// The system's fixed-pitch font at a size in logical pixels.
inline QFont monospacedFont(qreal size, QFont::Weight weight = QFont::Normal) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

inline QPainterPath roundedPath(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Text on a filled control: white where it reads at AA, else the window's colour (a dark theme's accent is
// light).
inline QColor inkOn(const QColor& fill, const ThemePalette& palette) {
    return contrastRatio(Qt::white, fill) >= 4.5 ? QColor(Qt::white) : palette.backgroundPrimary;
}

// A style sheet colour ("rgba(r, g, b, a)") from a palette colour.
inline QString cssColor(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// The rows of a list or tree: primary text on `ground`, selected rows under the accent at `highlightOpacity`.
inline void setRowColours(QWidget* list, const QColor& ground, qreal highlightOpacity) {
    const ThemePalette& palette = ThemePalette::current();
    QPalette colours = list->palette();
    colours.setColor(QPalette::Base, ground);
    colours.setColor(QPalette::Text, palette.textPrimary);
    colours.setColor(QPalette::Highlight, withOpacity(palette.accent, highlightOpacity));
    colours.setColor(QPalette::HighlightedText, palette.textPrimary);
    list->setPalette(colours);
}

// A slim horizontal scroll bar that suits the rounded blocks.
inline QString thinScrollBarStyle(const QColor& handle) {
    return QStringLiteral(
               "QScrollBar:horizontal { height: 8px; background: transparent; margin: 0 12px 2px 12px; }"
               "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 24px; }"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
               "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
        .arg(cssColor(withOpacity(handle, 0.35)));
}

} // namespace quorlai
