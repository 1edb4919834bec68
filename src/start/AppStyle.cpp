/*
 * Changes the platform's style in three places and passes everything else to QProxyStyle. For the
 * two tool bar extension icons, standardIcon returns an icon whose engine asks the base style for
 * the picture on first use and then keeps it. drawPrimitive paints the frame of editable fields
 * itself, and styleHint sets one duration to zero. installAppStyle needs the application object to
 * exist, because it marks that object before giving it the style.
 */
#include "start/AppStyle.h"

#include "start/FieldBorder.h"

#include <QApplication>
#include <QIconEngine>
#include <QMainWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyleOption>
#include <QTextEdit>
#include <optional>

namespace quorlai {

namespace {

// Stands for a style's icon and asks the style for it only when the icon is drawn or measured.
class DeferredStyleIcon : public QIconEngine {
public:
    DeferredStyleIcon(QStyle* style, QStyle::StandardPixmap icon, Qt::LayoutDirection direction)
        : m_style(style), m_icon(icon), m_direction(direction) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        resolved().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return resolved().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return resolved().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return resolved().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return resolved().availableSizes(mode, state);
    }
    // The copy carries along an icon already resolved; otherwise it asks the style for itself
    // later.
    QIconEngine* clone() const override { return new DeferredStyleIcon(*this); }
    QString key() const override { return QStringLiteral("QuorlAIDeferredStyleIcon"); }
    // Answers without resolving, so testing whether the icon is empty does not load the picture.
    bool isNull() override { return false; }

private:
    // Asks once and keeps the answer, even the empty icon it gets when the style is gone. The
    // option is rebuilt from the stored direction, because the caller's option may not live until
    // the first drawing.
    const QIcon& resolved() {
        if (!m_resolved) {
            QStyleOption option;
            option.direction = m_direction;
            m_resolved = m_style ? m_style->standardIcon(m_icon, &option) : QIcon();
        }
        return *m_resolved;
    }

    // Turns null when the style is destroyed, which an icon can outlive.
    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_icon;
    Qt::LayoutDirection m_direction;
    std::optional<QIcon> m_resolved;
};

// A text area one types in, whose frame is its box.
bool isTextField(const QWidget* widget) {
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget))
        return !rich->isReadOnly();
    return false;
}

} // namespace

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton) {
        const Qt::LayoutDirection direction = option   ? option->direction
                                              : widget ? widget->layoutDirection()
                                                       : QGuiApplication::layoutDirection();
        // Takes the base style, not this one: this one would answer with another deferred icon,
        // and resolving would never end.
        return QIcon(new DeferredStyleIcon(baseStyle(), icon, direction));
    }
    return QProxyStyle::standardIcon(icon, option, widget);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    // A null widget fails isTextField, so its PE_Frame goes to the base style.
    if (element != PE_FrameLineEdit && !(element == PE_Frame && isTextField(widget))) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const ThemePalette& theme = ThemePalette::current();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen((option->state & State_HasFocus) ? theme.focusRing : fieldBorder(theme), 1));
    // Half a pixel inward puts the line on whole pixels: a rect 100 wide at 0 gets edges at 0.5
    // and 99.5, which fill columns 0 and 99.
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter->restore();
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    // Matches direct children of a main window; deeper widgets keep the base style's duration.
    if (hint == SH_Widget_Animation_Duration && widget &&
        qobject_cast<const QMainWindow*>(widget->parentWidget()))
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void installAppStyle() {
    // Asking the application for its style would make the default one only to replace it.
    static const char* const installed = "quorlaiAppStyle";
    if (qApp->property(installed).toBool())
        return;
    qApp->setProperty(installed, true);
    QApplication::setStyle(new AppStyle);
}

} // namespace quorlai
