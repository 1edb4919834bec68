#pragma once

#include "base/SerialQueue.h"
#include "platform/NotificationCenter.h"

#include <QDBusConnection>
#include <QHash>
#include <QStringList>
#include <memory>
#include <optional>

namespace quorlai {

// Notifications through the org.freedesktop.Notifications service of the session bus. Clicks arrive as
// its ActionInvoked signal, taken only from the current owner of that name and only for notifications
// this center showed.
class DBusNotificationCenter : public NotificationCenter {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

    explicit DBusNotificationCenter(const QDBusConnection& connection = QDBusConnection::sessionBus(),
                                    QObject* parent = nullptr);

    QCoro::Task<void> requestAuthorization() override;
    QCoro::Task<void> add(LocalNotification notification) override;

    // Body text for a server that reads markup in bodies (or not): the characters it would take as
    // markup are escaped, so outside text shows exactly as written.
    static QString bodyText(const QString& subtitle, const QString& body, bool serverReadsMarkup);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        QString identifier;
        QVariantMap userInfo;
    };

    QCoro::Task<QStringList> capabilities();

    QDBusConnection m_connection;
    std::optional<QStringList> m_capabilities;
    // Posts run one at a time, so a replacement always knows the id of what it replaces.
    std::shared_ptr<SerialQueue> m_posts = std::make_shared<SerialQueue>();
    QHash<QString, uint> m_idByIdentifier;
    QHash<uint, Shown> m_shown;
};

} // namespace quorlai
