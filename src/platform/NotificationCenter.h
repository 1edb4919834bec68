#pragma once

#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quorlai {

// One local notification. Title, subtitle and body are plain text.
struct LocalNotification {
    QString identifier; // a later notification with the same identifier replaces this one
    QString title;
    QString subtitle;
    QString body;
    QVariantMap userInfo; // kept on this side and handed back when the notification is clicked

    friend bool operator==(const LocalNotification&, const LocalNotification&) = default;
};

// A notification the desktop would not take, with the reason as its sentence.
class NotificationError : public Error {
public:
    using Error::Error;
};

// The desktop's notification service. Lives on the main thread.
class NotificationCenter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Makes sure notifications can be shown; throws NotificationError when they cannot.
    virtual QCoro::Task<void> requestAuthorization() = 0;
    // Shows the notification at once, in place of the one shown under the same identifier, if any.
    // Throws NotificationError.
    virtual QCoro::Task<void> add(LocalNotification notification) = 0;

Q_SIGNALS:
    // The user clicked a notification this center showed.
    void activated(const QString& identifier, const QVariantMap& userInfo);
};

} // namespace quorlai
