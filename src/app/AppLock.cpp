/*
 * Tracks how long the application is inactive and sets the locked flag when it returns too late;
 * an owner authentication that succeeds clears the flag again. State changes are stamped with the
 * injected clock and passed to the two handlers, which share the time the absence began. Both
 * prompts run through one coroutine, so a single flag keeps them from overlapping.
 */
#include "app/AppLock.h"

#include "platform/SuspendAwareClock.h"
#include "start/UserDefaults.h"

#include <QGuiApplication>
#include <QPointer>

namespace quorlai {

AppLock::AppLock(std::shared_ptr<DeviceOwnerAuthenticator> authenticator, bool observe, Clock clock,
                 QObject* parent)
    : QObject(parent), m_authenticator(std::move(authenticator)),
      m_clock(clock ? std::move(clock) : Clock(&suspendAwareNow)) {
    if (observe)
        observeApplicationState();
}

void AppLock::observeApplicationState() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        qWarning("AppLock: no GUI application to observe");
        return;
    }
    // Any state but active counts as gone to the background; the earliest such moment is kept.
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            handleDidBecomeActive(m_clock());
        else
            handleWillResignActive(m_clock());
    });
}

void AppLock::setLocked(bool locked) {
    if (locked == m_isLocked)
        return;
    m_isLocked = locked;
    Q_EMIT isLockedChanged();
}

bool AppLock::isEnabled() {
    return UserDefaults::value(enabledKey);
}

void AppLock::handleWillResignActive(Instant now) {
    if (!m_backgroundedAt)
        m_backgroundedAt = now;
}

void AppLock::handleDidBecomeActive(Instant now) {
    // The limit itself does not lock: inactive from 100 s to 400 s is exactly 300 s and stays
    // open, to 401 s locks.
    if (isEnabled() && m_backgroundedAt && now - *m_backgroundedAt > lockAfter)
        setLocked(true);
    // Cleared on every activation, even with the setting off, so the next absence is measured from
    // its own start.
    m_backgroundedAt.reset();
}

QCoro::Task<AppLock::UnlockResult> AppLock::unlock() {
    // The lock can be destroyed while the prompt is open, so the guard is tested before setLocked
    // touches a member.
    QPointer<AppLock> self(this);
    const UnlockResult result = co_await confirmOwner(QString::fromLatin1(unlockReason));
    if (self && result.kind == UnlockResult::Kind::unlocked)
        setLocked(false);
    co_return result;
}

QCoro::Task<AppLock::UnlockResult> AppLock::confirmOwner(QString reason) {
    // One prompt at a time; a second request while one is open is simply not granted.
    if (m_isUnlocking)
        co_return UnlockResult{};
    m_isUnlocking = true;
    QPointer<AppLock> self(this);
    // This copy lives in the coroutine's frame and keeps the authenticator alive across the wait,
    // even if the lock goes first.
    const auto authenticator = m_authenticator;
    const DeviceOwnerAuthResult result = co_await authenticator->authenticate(reason);
    if (!self)
        co_return UnlockResult{};
    m_isUnlocking = false;
    switch (result.status) {
    case DeviceOwnerAuthResult::Status::success:
        co_return UnlockResult{UnlockResult::Kind::unlocked, std::nullopt};
    case DeviceOwnerAuthResult::Status::cancelled:
        co_return UnlockResult{};
    case DeviceOwnerAuthResult::Status::failed:
        break;
    }
    co_return UnlockResult{UnlockResult::Kind::notUnlocked, result.message};
}

AppLock::MethodResult AppLock::unlockMethodLabel() {
    return m_authenticator->availableMethod();
}

} // namespace quorlai
