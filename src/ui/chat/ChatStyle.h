#pragma once

#include "render/Symbols.h"
#include "ui/kit/KitStyle.h"

#include <QAbstractButton>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <functional>
#include <map>
#include <qdrawutil.h>

namespace quorlai::chatstyle {

// A palette colour named by its field, so a label can be tinted again when the theme changes.
inline QColor role(const QByteArray& name) {
    const ThemePalette& p = ThemeManager::currentPalette();
    static const std::map<QByteArray, QColor ThemePalette::*> fields{
        {"textPrimary", &ThemePalette::textPrimary},
        {"textSecondary", &ThemePalette::textSecondary},
        {"textTertiary", &ThemePalette::textTertiary},
        {"accent", &ThemePalette::accent},
        {"warning", &ThemePalette::warning},
        {"error", &ThemePalette::error}};
    const auto it = fields.find(name);
    return it == fields.end() ? p.textPrimary : p.*(it->second);
}

inline void tint(QWidget* widget, const QByteArray& colorRole) {
    widget->setProperty("chatColorRole", colorRole);
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, role(colorRole));
    pal.setColor(QPalette::Text, role(colorRole));
    widget->setPalette(pal);
}

// The window colours of the current palette, for the plain controls (pickers, menus, buttons) too.
inline void applyWindowPalette(QWidget* widget) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, palette.backgroundPrimary);
    p.setColor(QPalette::Base, palette.backgroundSecondary);
    p.setColor(QPalette::AlternateBase, palette.backgroundTertiary);
    p.setColor(QPalette::Button, palette.controlBackground);
    p.setColor(QPalette::WindowText, palette.textPrimary);
    p.setColor(QPalette::Text, palette.textPrimary);
    p.setColor(QPalette::ButtonText, palette.textPrimary);
    p.setColor(QPalette::PlaceholderText, palette.textTertiary);
    p.setColor(QPalette::Highlight, palette.accent);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

// Every tinted widget under root takes its colour from the current palette again.
inline void retint(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>())
        if (const QVariant r = w->property("chatColorRole"); r.isValid())
            tint(w, r.toByteArray());
}

// Outside text is never read as rich text.
inline QLabel* label(const QString& text, AppFonts::Weight weight, qreal size, const QByteArray& colorRole,
                     QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(interFont(weight, size));
    tint(l, colorRole);
    return l;
}

// A rounded rectangle filled and optionally outlined in colours read from the palette when drawn.
class RoundedPanel : public QWidget {
public:
    using Color = std::function<QColor(const ThemePalette&)>;

    RoundedPanel(qreal radius, Color fill, Color stroke = {}, qreal strokeWidth = 1, QWidget* parent = nullptr)
        : QWidget(parent), m_radius(radius), m_fill(std::move(fill)), m_stroke(std::move(stroke)),
          m_strokeWidth(strokeWidth) {}
    // Where the panel is drawn inside the widget; the whole widget when null.
    void setPanelRect(const QRect& rect) { m_rect = rect; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette& palette = ThemeManager::currentPalette();
        const QColor fill = m_fill ? m_fill(palette) : QColor(Qt::transparent);
        const QColor stroke = m_stroke ? m_stroke(palette) : QColor(Qt::transparent);
        const QRect area = m_rect.isNull() ? rect() : m_rect;
        QPainter p(this);
        // Corners and edges are drawn once for a look and stretched into place: a tall bubble costs no more
        // to paint than a short one, and no curve is rasterised while scrolling.
        const int corner = int(std::ceil(m_radius + m_strokeWidth));
        if (area.width() > 2 * corner && area.height() > 2 * corner) {
            qDrawBorderPixmap(&p, area, QMargins(corner, corner, corner, corner),
                              tiles(corner, fill, stroke, devicePixelRatioF()));
            return;
        }
        drawPanel(p, QRectF(area), fill, stroke);
    }

private:
    void drawPanel(QPainter& p, const QRectF& area, const QColor& fill, const QColor& stroke) const {
        p.setRenderHint(QPainter::Antialiasing);
        const qreal inset = m_stroke ? m_strokeWidth / 2 : 0;
        p.setPen(m_stroke ? QPen(stroke, m_strokeWidth) : QPen(Qt::NoPen));
        p.setBrush(m_fill ? QBrush(fill) : QBrush(Qt::NoBrush));
        p.drawRoundedRect(area.adjusted(inset, inset, -inset, -inset), m_radius, m_radius);
    }
    // A panel just wider and taller than its two corners, kept for each look.
    QPixmap tiles(int corner, const QColor& fill, const QColor& stroke, qreal ratio) const {
        static QHash<QString, QPixmap> cache;
        const QString key = QString::asprintf("%g %g %d %d %x %x %g", m_radius, m_strokeWidth, bool(m_fill),
                                              bool(m_stroke), fill.rgba(), stroke.rgba(), ratio);
        if (const auto it = cache.constFind(key); it != cache.cend())
            return *it;
        const int side = 2 * corner + 1;
        QPixmap pixmap(QSize(side, side) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        drawPanel(p, QRectF(0, 0, side, side), fill, stroke);
        p.end();
        cache.insert(key, pixmap);
        return pixmap;
    }

    qreal m_radius;
    Color m_fill, m_stroke;
    qreal m_strokeWidth;
    QRect m_rect;
};

// The bubble of a message: the user's or the assistant's fill, outlined in the accent colour.
inline RoundedPanel* bubble(bool isUser, QWidget* parent) {
    return new RoundedPanel(
        16, [isUser](const ThemePalette& p) { return isUser ? p.userMessageBackground : p.assistantMessageBackground; },
        [](const ThemePalette& p) { return withOpacity(p.accent, 0.3); }, 1, parent);
}

inline QIcon symbolIcon(const QString& name, const QColor& color, qreal size) {
    return QIcon(QPixmap::fromImage(Symbols::image(name, color, size)));
}

inline QIcon symbolIcon(const Symbols::Request& symbol) {
    return QIcon(QPixmap::fromImage(Symbols::image(symbol)));
}

} // namespace quorlai::chatstyle
