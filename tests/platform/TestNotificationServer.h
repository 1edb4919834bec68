#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <vector>

namespace quorlai::test {

// A notification server of our own: org.freedesktop.Notifications on its own connection to the
// (private) session bus, recording what it is asked and sending clicks and closings as a desktop does.
// Header only and without moc, so that several test executables can share it.
class TestNotificationServer : public QDBusVirtualObject {
public:
    struct Notification {
        uint id = 0;
        uint replacesId = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
    };

    explicit TestNotificationServer(QStringList capabilities = {QStringLiteral("body"),
                                                                QStringLiteral("actions"),
                                                                QStringLiteral("body-markup")})
        : m_capabilities(std::move(capabilities)),
          m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, nextConnectionName())) {}

    ~TestNotificationServer() override {
        if (m_registered) {
            m_connection.unregisterObject(path());
            m_connection.unregisterService(service());
        }
        QDBusConnection::disconnectFromBus(m_connection.name());
    }

    static QString service() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
    static QString interface() { return QStringLiteral("org.freedesktop.Notifications"); }

    // Takes the well-known name; false when the bus or the name is not to be had.
    bool start() {
        if (!m_connection.isConnected() || !m_connection.registerVirtualObject(path(), this))
            return false;
        m_registered = m_connection.registerService(service());
        return m_registered;
    }

    const std::vector<Notification>& notifications() const { return m_notifications; }
    // Answers the next Notify calls with an error.
    void failNotify(int count) { m_failures = count; }
    // Whether every call arrived on the thread the tests run on.
    bool handledOnMainThread() const { return m_onMainThread; }

    // The user clicks the notification (the "default" action) or one of its buttons.
    void invokeAction(uint id, const QString& key = QStringLiteral("default")) {
        QDBusMessage signal =
            QDBusMessage::createSignal(path(), interface(), QStringLiteral("ActionInvoked"));
        signal << id << key;
        m_connection.send(signal);
    }
    void closeNotification(uint id, uint reason = 2) {
        QDBusMessage signal =
            QDBusMessage::createSignal(path(), interface(), QStringLiteral("NotificationClosed"));
        signal << id << reason;
        m_connection.send(signal);
    }

    // A call from the client's connection to the server and back: whatever the server sent before has
    // reached the client and been handled when this returns.
    static QCoro::Task<void> roundTrip() {
        co_await QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            service(), path(), interface(), QStringLiteral("GetServerInformation")));
        QCoreApplication::processEvents();
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (QThread::currentThread() != thread())
            m_onMainThread = false;
        const QString member = message.member();
        const QVariantList args = message.arguments();
        if (member == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(m_capabilities));
        } else if (member == QLatin1String("GetServerInformation")) {
            connection.send(
                message.createReply(QVariantList{QStringLiteral("test"), QStringLiteral("quorlai"),
                                                 QStringLiteral("1"), QStringLiteral("1.2")}));
        } else if (member == QLatin1String("Notify") && args.size() == 8) {
            if (m_failures > 0) {
                --m_failures;
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                         QStringLiteral("The notification was refused.")));
                return true;
            }
            Notification n;
            n.appName = args[0].toString();
            n.replacesId = args[1].toUInt();
            n.summary = args[3].toString();
            n.body = args[4].toString();
            n.actions = args[5].toStringList();
            n.id = n.replacesId != 0 ? n.replacesId : ++m_lastId;
            m_notifications.push_back(n);
            connection.send(message.createReply(QVariant::fromValue(n.id)));
        } else if (member == QLatin1String("CloseNotification") && args.size() == 1) {
            connection.send(message.createReply());
            closeNotification(args[0].toUInt(), 3);
        } else {
            return false;
        }
        return true;
    }

    QString introspect(const QString&) const override { return {}; }

private:
    static QString nextConnectionName() {
        static std::atomic<int> counter = 0;
        return QStringLiteral("quorlai-test-notifications-%1").arg(++counter);
    }

    QStringList m_capabilities;
    QDBusConnection m_connection;
    bool m_registered = false;
    bool m_onMainThread = true;
    int m_failures = 0;
    uint m_lastId = 0;
    std::vector<Notification> m_notifications;
};

} // namespace quorlai::test
