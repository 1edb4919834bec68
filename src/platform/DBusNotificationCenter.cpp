#include "platform/DBusNotificationCenter.h"

#include <QCoro/QCoroDBusPendingReply>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QPointer>

namespace quorlai {
namespace {

const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
// The action a server invokes when the notification itself is clicked.
const QString defaultAction = QStringLiteral("default");

QDBusMessage methodCall(const QString& method) {
    return QDBusMessage::createMethodCall(DBusNotificationCenter::serviceName,
                                          DBusNotificationCenter::objectPath, interfaceName, method);
}

} // namespace

DBusNotificationCenter::DBusNotificationCenter(const QDBusConnection& connection, QObject* parent)
    : NotificationCenter(parent), m_connection(connection) {
    // With the well-known name given, Qt delivers only signals sent by that name's current owner.
    m_connection.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString)));
    m_connection.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
}

QCoro::Task<QStringList> DBusNotificationCenter::capabilities() {
    if (m_capabilities)
        co_return QStringList(*m_capabilities); // a copy: QCoro moves a returned lvalue out
    QPointer<DBusNotificationCenter> self = this;
    const QDBusPendingReply<QStringList> reply =
        co_await QDBusPendingReply<QStringList>(m_connection.asyncCall(methodCall("GetCapabilities")));
    if (reply.isError())
        throw NotificationError(reply.error().message());
    if (self)
        self->m_capabilities = reply.value();
    co_return reply.value();
}

QCoro::Task<void> DBusNotificationCenter::requestAuthorization() {
    if (!m_connection.isConnected())
        throw NotificationError(QStringLiteral("There is no session bus."));
    // The desktop asks nobody for permission: a reachable notification server is the permission.
    co_await capabilities();
}

QString DBusNotificationCenter::bodyText(const QString& subtitle, const QString& body,
                                         bool serverReadsMarkup) {
    // The bus has no subtitle: it becomes the body's first line.
    QString text = subtitle.isEmpty() ? body : body.isEmpty() ? subtitle : subtitle + u'\n' + body;
    return serverReadsMarkup ? text.toHtmlEscaped() : text;
}

QCoro::Task<void> DBusNotificationCenter::add(LocalNotification notification) {
    if (!m_connection.isConnected())
        throw NotificationError(QStringLiteral("There is no session bus."));
    QPointer<DBusNotificationCenter> self = this;
    // The queue is shared with this call, so the lock can be given back even after the center is gone.
    const std::shared_ptr<SerialQueue> posts = m_posts;
    auto lock = co_await posts->acquire();
    if (!self)
        co_return;
    const QStringList caps = co_await capabilities();
    if (!self)
        co_return;
    const uint replaces = m_idByIdentifier.value(notification.identifier, 0);
    QDBusMessage call = methodCall(QStringLiteral("Notify"));
    call << QStringLiteral("QuorlAI") << replaces << QString() << notification.title
         << bodyText(notification.subtitle, notification.body, caps.contains(QStringLiteral("body-markup")))
         << QStringList{defaultAction, tr("Open")} << QVariantMap() << -1;
    const QDBusPendingReply<uint> reply = co_await QDBusPendingReply<uint>(m_connection.asyncCall(call));
    if (reply.isError())
        throw NotificationError(reply.error().message());
    if (!self)
        co_return;
    const uint id = reply.value();
    if (replaces != 0 && replaces != id)
        m_shown.remove(replaces);
    m_idByIdentifier.insert(notification.identifier, id);
    m_shown.insert(id, Shown{notification.identifier, notification.userInfo});
}

void DBusNotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
    const auto it = m_shown.constFind(id);
    if (it == m_shown.constEnd() || actionKey != defaultAction)
        return;
    const Shown shown = *it;
    Q_EMIT activated(shown.identifier, shown.userInfo);
}

void DBusNotificationCenter::onNotificationClosed(uint id, uint) {
    const auto it = m_shown.find(id);
    if (it == m_shown.end())
        return;
    if (m_idByIdentifier.value(it->identifier) == id)
        m_idByIdentifier.remove(it->identifier);
    m_shown.erase(it);
}

} // namespace quorlai
