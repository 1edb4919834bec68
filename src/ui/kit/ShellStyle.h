#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <optional>

namespace quorlai {

// A label that never reads its text as rich text: names, titles and addresses come from the service
// or the user.
inline QLabel* plainTextLabel(const QString& text, const QFont& font, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

inline void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color); // labels inside buttons draw with the button's text role
    widget->setPalette(p);
}

// A one-point separator line in the palette's border colour, across (horizontal) or down.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal) : QWidget(parent) {
        if (orientation == Qt::Horizontal) {
            setFixedHeight(1);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        } else {
            setFixedWidth(1);
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A plain container on a rounded fill.
class RoundedBox : public QWidget {
public:
    explicit RoundedBox(qreal radius, QWidget* parent = nullptr) : QWidget(parent), m_radius(radius) {}
    void setFill(const QColor& fill) {
        m_fill = fill;
        update();
    }
    // A line around the fill; none while invalid.
    void setBorder(const QColor& border) {
        m_border = border;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_border;
};

// A filled circle with white initials.
class AvatarView : public QWidget {
public:
    AvatarView(QString text, int diameter, QColor fill, qreal fontSize, QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    void setText(const QString& text);
    void setFill(const QColor& fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_fill;
    qreal m_fontSize;
};

// A button drawn as a row of widgets on a rounded fill: the whole rectangle takes clicks, the
// widgets inside only show. Without a fill of its own it shows a faint one while hovered.
class RowButton : public QAbstractButton {
public:
    explicit RowButton(QWidget* parent = nullptr);

    QHBoxLayout* row() const { return m_row; }
    // Adds a widget to the row; it lets clicks through to the button.
    void add(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});
    void setFill(std::optional<QColor> fill);
    void setOutline(std::optional<QColor> color, qreal width = 0.5);
    void setCornerRadius(qreal radius);
    void setHoverColor(std::optional<QColor> color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QHBoxLayout* m_row;
    bool m_keyboardFocus = false;
    std::optional<QColor> m_fill;
    std::optional<QColor> m_outline;
    std::optional<QColor> m_hover;
    qreal m_outlineWidth = 0.5;
    qreal m_radius = 8;
    bool m_hovered = false;
};

} // namespace quorlai
