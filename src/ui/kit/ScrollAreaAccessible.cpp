#include "ui/kit/ScrollAreaAccessible.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace quorlai {

namespace {

QAccessibleInterface* scrollAreaAccessible(const QString& className, QObject* object) {
    // Asked class by class from the most derived up: text views, item views and the like have met their own
    // interface before a plain scroll area's name comes up.
    if ((className == QLatin1String("QScrollArea") || className == QLatin1String("QAbstractScrollArea")) && object &&
        object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Client);
    return nullptr;
}

} // namespace

void installScrollAreaAccessible() {
    static const bool installed = (QAccessible::installFactory(scrollAreaAccessible), true);
    Q_UNUSED(installed);
}

} // namespace quorlai
