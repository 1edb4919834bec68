#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace quorlai {

class AppLock;

// The General page's app lock switch: on only where the computer can check its owner, and off only
// with the owner's password.
class GeneralSettings : public QObject {
    Q_OBJECT

public:
    struct State {
        std::optional<QString> appLockError;
        bool isConfirmingAppLockOff = false;
    };

    explicit GeneralSettings(AppLock& lock, QObject* parent = nullptr);

    const State& state() const { return m_s; }
    AppLock& appLock() const;
    bool isAppLockEnabled() const;
    void setAppLockEnabled(bool enabled);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> switchAppLockOff();

    QPointer<AppLock> m_lock;
    State m_s;
};

} // namespace quorlai
