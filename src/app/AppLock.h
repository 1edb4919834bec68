#pragma once

#include "base/SettingKey.h"
#include "platform/DeviceOwnerAuthenticator.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorlai {

// The optional lock of the app behind device-owner authentication (main thread). With the lock
// switched on (`enabledKey`), the app starts locked and locks again when it becomes active after
// more than five minutes inactive. Inactive time is measured on a clock that counts suspend.
class AppLock : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLocked READ isLocked WRITE setLocked NOTIFY isLockedChanged)

public:
    static constexpr SettingKey<bool> enabledKey{settingnames::appLockEnabled, false};
    static constexpr std::chrono::seconds lockAfter{300};

    // A point on the suspend-counting clock.
    using Instant = std::chrono::nanoseconds;
    using Clock = std::function<Instant()>;

    struct UnlockResult {
        enum class Kind { unlocked, notUnlocked };
        Kind kind = Kind::notUnlocked;
        std::optional<QString> message; // only when not unlocked, and only when there is one
    };
    using MethodResult = DeviceOwnerMethod;

    // With `observe`, follows the application's state changes (a QGuiApplication must exist).
    // `clock` defaults to the system's suspend-counting clock.
    AppLock(std::shared_ptr<DeviceOwnerAuthenticator> authenticator, bool observe, Clock clock = {},
            QObject* parent = nullptr);

    bool isLocked() const { return m_isLocked; }
    void setLocked(bool locked);

    // The user's setting, read from the user defaults (written by the settings window).
    static bool isEnabled();

    const std::optional<Instant>& backgroundedAt() const { return m_backgroundedAt; }

    void handleWillResignActive(Instant now);
    void handleDidBecomeActive(Instant now);

    // Asks the device owner to authenticate; clears isLocked only on success.
    QCoro::Task<UnlockResult> unlock();
    // The same question for another reason (switching the lock off); the lock state is left as it is.
    QCoro::Task<UnlockResult> confirmOwner(QString reason);
    MethodResult unlockMethodLabel();

    static constexpr auto unlockReason = "Unlock QuorlAI to see your conversations";
    static constexpr auto disableReason = "Confirm it is you to stop requiring unlock";

Q_SIGNALS:
    void isLockedChanged();

private:
    void observeApplicationState();

    bool m_isLocked = false;
    std::optional<Instant> m_backgroundedAt;
    std::shared_ptr<DeviceOwnerAuthenticator> m_authenticator;
    Clock m_clock;
    bool m_isUnlocking = false;
};

} // namespace quorlai
