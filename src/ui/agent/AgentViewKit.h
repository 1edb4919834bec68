#pragma once

#include "ui/kit/LayoutClearing.h"

#include "start/ThemePalette.h"
#include "ui/kit/KitStyle.h"

#include <QAbstractButton>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <functional>

class QFrame;
class QWidget;

namespace quorlai {

// Small pieces the code area's views share: plain-text labels, symbols and fonts.

// The palette of the theme the window shows now.
inline const ThemePalette& agentColors() { return ThemeManager::currentPalette(); }

// The symbol the icon set has for a name the views use (a near one where the set has no exact match).
QString agentSymbol(const QString& name);
QIcon agentSymbolIcon(const QString& name, const QColor& color, qreal size);

// A label that never reads its text as markup.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
// Sets a label's text colour; a colour from the current theme palette follows later theme changes.
void setLabelColor(QLabel* label, const QColor& color);

// Calls apply again whenever the widget's palette changes, as it does when the window takes a new theme,
// so colours the widget and its children keep take the new theme's. apply touches only the widget and
// its children.
void followPalette(QWidget* widget, std::function<void()> apply);

QFont headingFont(AppFonts::Weight weight, qreal pixelSize);
// A section heading: capitals, SemiBold 11, tertiary colour.
QLabel* sectionHeading(const QString& title, QWidget* parent = nullptr);
QFrame* horizontalDivider(QWidget* parent);
// Takes a widget out of its parent at once and deletes it later (it may be sending the signal that
// got here).
void discardWidget(QWidget* widget);

// A plain button whose label is a layout of its own children; it only shows a rounded hover tint.
class HoverButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// One line of plain text shortened with an ellipsis where the mode says, drawn in one colour.
class ElidedLabel : public QWidget {
    Q_OBJECT
    // The text it paints itself, for what reads the screen from outside.
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode, const QFont& font, const QColor& color,
                QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    void setText(const QString& text);
    void setColor(const QColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Qt::TextElideMode m_mode;
    QColor m_color;
};

} // namespace quorlai
