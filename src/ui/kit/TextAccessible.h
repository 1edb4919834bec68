#pragma once

#include <QAccessible>
#include <QAccessibleWidget>

namespace quorlai {

// What screen readers read of a drawn text widget: its text, asked for when read rather than set on
// every change (a streamed reply changes with every piece).
template <typename Widget, QString (Widget::*Text)() const> class TextAccessible : public QAccessibleWidget {
public:
    explicit TextAccessible(Widget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value || (kind == QAccessible::Name && widget()->accessibleName().isEmpty()))
            return (static_cast<const Widget*>(widget())->*Text)();
        return QAccessibleWidget::text(kind);
    }

    // Makes the widget class answer with its text; once per class, the first time one is built.
    static void install() {
        static const bool installed = (QAccessible::installFactory(&make), true);
        Q_UNUSED(installed);
    }

private:
    static QAccessibleInterface* make(const QString& className, QObject* object) {
        if (className == QLatin1String(Widget::staticMetaObject.className()) && object && object->isWidgetType())
            return new TextAccessible(static_cast<Widget*>(object));
        return nullptr;
    }
};

} // namespace quorlai
