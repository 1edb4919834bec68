#pragma once

#include "platform/SecretBytes.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace quorlai {

// Which way the device owner can prove who they are, as the lock offers it.
struct DeviceOwnerMethod {
    enum class Kind {
        label,       // usable; `label` names it ("your computer login password")
        needsSetup,  // the system has no password or fingerprint to check against
        unavailable, // cannot be used for another reason
    };
    Kind kind = Kind::unavailable;
    QString label;

    friend bool operator==(const DeviceOwnerMethod&, const DeviceOwnerMethod&) = default;
};

struct DeviceOwnerAuthResult {
    enum class Status {
        success,
        cancelled, // the owner closed the prompt
        failed,    // refused; `message` says why when there is something to say
    };
    Status status = Status::failed;
    std::optional<QString> message;
};

// Asks the device owner for their login password (our own prompt; the screens provide it).
class DevicePasswordPrompt {
public:
    virtual ~DevicePasswordPrompt() = default;
    // Whether there is anything to ask with now.
    virtual bool canAsk() const { return true; }
    // None when the owner cancels. `reason` says why the password is wanted.
    virtual QCoro::Task<std::optional<SecretBytes>> askPassword(QString reason) = 0;
};

// Device-owner authentication: checks that the person at the keyboard is the signed-in user of this
// computer. Each call stands on its own.
class DeviceOwnerAuthenticator {
public:
    virtual ~DeviceOwnerAuthenticator() = default;
    virtual DeviceOwnerMethod availableMethod() = 0;
    // Resumes on the caller's thread; never throws.
    virtual QCoro::Task<DeviceOwnerAuthResult> authenticate(QString reason) = 0;
};

} // namespace quorlai
