#pragma once

#include "ui/agent/AgentViewKit.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QScrollArea>
#include <QWidget>
#include <optional>

class QLabel;

namespace quorlai {

// A container painted as a rounded rectangle with a fill and an optional outline.
class TintedBox : public QWidget {
    Q_OBJECT

public:
    explicit TintedBox(qreal radius, QWidget* parent = nullptr);
    void setFill(const QColor& fill);
    void setBorder(const QColor& color, qreal width);
    const QColor& fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_border;
    qreal m_borderWidth = 0;
};

// A borderless button showing a symbol and, optionally, a text after it.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(const QString& symbol, qreal symbolSize, const QString& text = {}, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    // Without a colour of its own it draws in the current theme's secondary text colour.
    void setColor(const QColor& color);
    QColor color() const;
    void setTextFont(const QFont& font);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_symbolSize;
    std::optional<QColor> m_color;
    QFont m_textFont;
};

// Read-only, selectable plain text in the monospaced font inside a rounded inset box that grows with
// its text up to a height limit and scrolls beyond it.
class TextBox : public QScrollArea {
    Q_OBJECT

public:
    TextBox(const QString& text, int maxHeight, int minHeight = 0, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_label;
    int m_maxHeight;
    int m_minHeight;
};

// The monospaced system font at a point size.
QFont monospaceFont(qreal size);
// A label that shows its text verbatim, never as markup, in a font and colour.
QLabel* paneLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// Sets a help text and an accessible name on a control.
void setHelp(QWidget* widget, const QString& help, const QString& accessibleName = {});

} // namespace quorlai
