/*
 * Gives the agent views their shared building blocks: icons, themed labels, dividers, hover
 * buttons and text that shortens to fit. Theme changes are handled by event filters that wait for
 * a palette change on the widget they are attached to. Labels do this by remembering which palette
 * entry their colour came from, and other widgets by running a callback. The filters are children
 * of the widgets they watch, so they need no separate clean-up.
 */
#include "ui/agent/AgentViewKit.h"
#include "ui/kit/Alert.h"

#include "render/Symbols.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHash>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <optional>

namespace quorlai {

QString agentSymbol(const QString& name) {
    // The bundled icon set lacks these; each stands in with the nearest one it has.
    static const QHash<QString, QString> nearest{
        {QStringLiteral("plusminus.circle"), QStringLiteral("pencil")},
        {QStringLiteral("doc.badge.plus"), QStringLiteral("plus")},
        {QStringLiteral("scissors"), QStringLiteral("exclamationmark.circle")},
        {QStringLiteral("minus.circle"), QStringLiteral("xmark.circle")},
        {QStringLiteral("lock.shield"), QStringLiteral("lock")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
    };
    // One look-up with the name itself as fallback: "lock.shield" gives "lock", and a name not in
    // the table comes back unchanged.
    return nearest.value(name, name);
}

QIcon agentSymbolIcon(const QString& name, const QColor& color, qreal size) {
    // The colour is fixed in the pixmap, so the icon must be made again to take another one.
    return QIcon(QPixmap::fromImage(Symbols::image(agentSymbol(name), color, size)));
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Otherwise QLabel guesses the format, and a title containing something like <b> could be
    // shown as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

namespace {

using PaletteColor = QColor ThemePalette::*;

// The palette entry a colour was taken from, so the label can take the same entry of the next theme.
std::optional<PaletteColor> paletteEntryOf(const QColor& color) {
    static constexpr PaletteColor entries[] = {
        &ThemePalette::textPrimary,   &ThemePalette::textSecondary, &ThemePalette::textTertiary,
        &ThemePalette::accent,        &ThemePalette::success,       &ThemePalette::warning,
        &ThemePalette::error,         &ThemePalette::destructive,   &ThemePalette::info,
        &ThemePalette::accentSecondary};
    const ThemePalette& current = ThemePalette::current();
    for (PaletteColor entry : entries)
        if (current.*entry == color)
            return entry;
    return std::nullopt;
}

void paintLabel(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    // A label inside a button draws with the button's text role.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    label->setPalette(palette);
}

// Gives a label the same palette entry again when the window's palette changes with the theme.
class LabelThemeFollower : public QObject {
public:
    LabelThemeFollower(QLabel* label, PaletteColor entry) : QObject(label), m_entry(entry) {
        label->installEventFilter(this);
    }
    // With an empty entry the filter does nothing, and the label keeps its colour through theme
    // changes.
    void setEntry(std::optional<PaletteColor> entry) { m_entry = entry; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange && m_entry) {
            auto* label = static_cast<QLabel*>(watched);
            // Relies on the current theme having been switched before the palette change arrives;
            // otherwise the old colour would be read again.
            const QColor color = ThemePalette::current().*(*m_entry);
            // Setting the same colour again changes nothing and sends no further event.
            if (label->palette().color(QPalette::WindowText) != color)
                paintLabel(label, color);
        }
        // The event is only observed, so the label still handles it.
        return false;
    }

private:
    std::optional<PaletteColor> m_entry;
};

// Runs a callback on each palette change of its widget. The flag ignores palette changes that the
// callback itself causes, which would otherwise recurse without end if it sets a new palette every
// time.
class PaletteFollower : public QObject {
public:
    PaletteFollower(QWidget* widget, std::function<void()> apply) : QObject(widget), m_apply(std::move(apply)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // apply may set a palette on the widget itself, which sends this event again.
        if (event->type() == QEvent::PaletteChange && !m_applying) {
            m_applying = true;
            m_apply();
            m_applying = false;
        }
        return false;
    }

private:
    std::function<void()> m_apply;
    bool m_applying = false;
};

} // namespace

// The callback does not run here, only on later changes, so the caller sets the first look itself.
// Whatever it captures must stay valid as long as the widget lives. A second call adds a second
// callback beside the first.
void followPalette(QWidget* widget, std::function<void()> apply) {
    new PaletteFollower(widget, std::move(apply));
}

void setLabelColor(QLabel* label, const QColor& color) {
    const std::optional<PaletteColor> entry = paletteEntryOf(color);
    auto* follower = label->findChild<LabelThemeFollower*>(QString(), Qt::FindDirectChildrenOnly);
    if (follower)
        follower->setEntry(entry);
    else if (entry)
        new LabelThemeFollower(label, *entry);
    // Painting comes last because setting the palette sends the change event at once. A follower
    // still holding the earlier entry would answer by painting the earlier colour back.
    paintLabel(label, color);
}

QFont headingFont(AppFonts::Weight weight, qreal pixelSize) {
    return AppFonts::font(AppFonts::Family::plusJakartaSans, weight, pixelSize);
}

QLabel* sectionHeading(const QString& title, QWidget* parent) {
    auto* label = plainLabel(title.toUpper(), interFont(AppFonts::Weight::semibold, 11),
                             ThemePalette::current().textTertiary, parent);
    // Screen readers get the title in its own case instead of the capitals used for display.
    label->setAccessibleName(title);
    label->setAccessibleDescription(QStringLiteral("heading"));
    return label;
}

QFrame* horizontalDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // A plain QFrame draws no background of its own; with this it fills itself with the Window
    // colour set below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, ThemePalette::current().borderPrimary);
    line->setPalette(palette);
    return line;
}

// Accepts null. The widget leaves its parent at once but is deleted only when control returns to
// the event loop, so a signal handler of the widget or its children can call this and finish.
// Hiding comes first because a widget without a parent counts as a window.
void discardWidget(QWidget* widget) {
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Draws only the hover background and none of the button's own text or icon.
void HoverButton::paintEvent(QPaintEvent*) {
    if (!underMouse() || !isEnabled())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(rect(), 4), ThemePalette::current().messageHover);
}

void HoverButton::enterEvent(QEnterEvent*) {
    // The background depends on underMouse() at paint time, so entering and leaving each have to
    // ask for a repaint.
    update();
}

void HoverButton::leaveEvent(QEvent*) {
    update();
}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, const QFont& font, const QColor& color,
                         QWidget* parent)
    : QWidget(parent), m_text(text), m_mode(mode), m_color(color) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Tooltip and accessible name carry the full text, since the painted one may be shortened.
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
}

void ElidedLabel::setText(const QString& text) {
    if (m_text == text)
        return;
    m_text = text;
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
    // The size hints are measured from the text, so the layout has to ask again.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    // The two extra pixels leave some room beyond the measured text, so a label given its full
    // hint is not shortened.
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // Long text may shrink to the width of "M…M", while short text never asks for more than it
    // needs. If "M…M" measures 30, a text of 200 gives 30 and a text of 8 gives 10.
    return {qMin(metrics.horizontalAdvance(m_text) + 2, metrics.horizontalAdvance(QStringLiteral("M…M"))),
            metrics.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    // Shortened at each paint for the present width, so a resize needs no stored result to be
    // updated.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(m_text, m_mode, width()));
}

} // namespace quorlai
