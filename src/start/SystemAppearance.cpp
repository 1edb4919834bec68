/*
 * Keeps one flag that says whether the desktop asks for dark colours. The constructor subscribes
 * to the portal's changes, then asks for the present value; both answers pass through
 * prefersDark() to apply(), which stores the flag and signals only a real change. Without a
 * session bus, or on an error reply, the flag keeps its value.
 */
#include "start/SystemAppearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quorlai {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version; 1 means "prefer dark".
bool prefersDark(QVariant value) {
    // A value wrapped as variant(variant(1)) is unwrapped twice, down to the plain number. What
    // does not convert to a number reads as 0, so not dark.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt() == 1;
}

} // namespace

SystemAppearance& SystemAppearance::shared() {
    static auto* instance = new SystemAppearance;
    return *instance;
}

SystemAppearance::SystemAppearance() {
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the read is sent, so that a change between the two is not missed.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << appearanceNamespace << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QVariant> reply = *w;
        if (!reply.isError())
            apply(prefersDark(reply.value()));
        w->deleteLater();
    });
}

void SystemAppearance::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    // The signal carries the portal's other settings too.
    if (nameSpace == appearanceNamespace && key == colorSchemeKey)
        apply(prefersDark(value.variant()));
}

void SystemAppearance::apply(bool dark) {
    if (dark == m_isDark)
        return;
    // Stored before the signal, so that handlers calling isDark() read the new value.
    m_isDark = dark;
    Q_EMIT isDarkChanged();
}

} // namespace quorlai
