/*
 * Switches the app lock on or off through a setting kept in UserDefaults. Turning it on needs a
 * usable unlock method, and turning it off starts a coroutine that waits for the owner's
 * confirmation. The switch's value is read from AppLock and not kept in State, so a refused change
 * leaves isAppLockEnabled() as it was.
 */
#include "app/settings/GeneralSettings.h"

#include "app/AppLock.h"
#include "base/Launch.h"
#include "start/UserDefaults.h"

namespace quorlai {

GeneralSettings::GeneralSettings(AppLock& lock, QObject* parent) : QObject(parent), m_lock(&lock) {}

AppLock& GeneralSettings::appLock() const {
    return *m_lock;
}

bool GeneralSettings::isAppLockEnabled() const {
    return AppLock::isEnabled();
}

void GeneralSettings::setAppLockEnabled(bool enabled) {
    m_s.appLockError.reset();
    if (enabled) {
        const DeviceOwnerMethod method = m_lock->unlockMethodLabel();
        switch (method.kind) {
        case DeviceOwnerMethod::Kind::label:
            UserDefaults::setValue(AppLock::enabledKey, true);
            break;
        case DeviceOwnerMethod::Kind::needsSetup:
            m_s.appLockError = QStringLiteral("Set up a login password for your computer first.");
            break;
        case DeviceOwnerMethod::Kind::unavailable:
            m_s.appLockError = QStringLiteral("This computer cannot use a password lock.");
            break;
        }
    } else if (!isAppLockEnabled()) {
        // Already off, so no password is needed to write the same value.
        UserDefaults::setValue(AppLock::enabledKey, false);
    } else {
        // Whoever can change settings must not be able to drop the lock without the owner's password.
        launch(switchAppLockOff());
    }
    Q_EMIT changed();
}

QCoro::Task<> GeneralSettings::switchAppLockOff() {
    // One confirmation at a time: flipping the switch again while it waits starts no second one.
    if (m_s.isConfirmingAppLockOff)
        co_return;
    QPointer<GeneralSettings> self(this);
    QPointer<AppLock> lock(m_lock);
    m_s.isConfirmingAppLockOff = true;
    Q_EMIT changed();
    const AppLock::UnlockResult result =
        co_await lock->confirmOwner(QString::fromLatin1(AppLock::disableReason));
    // Handled before the check on self, so a confirmed change holds even if the page was destroyed
    // during the wait.
    if (result.kind == AppLock::UnlockResult::Kind::unlocked) {
        UserDefaults::setValue(AppLock::enabledKey, false);
        if (lock)
            lock->setLocked(false);
    }
    if (!self)
        co_return;
    m_s.isConfirmingAppLockOff = false;
    m_s.appLockError = result.message;
    Q_EMIT changed();
}

} // namespace quorlai
