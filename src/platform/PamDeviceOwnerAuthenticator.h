#pragma once

#include "platform/DeviceOwnerAuthenticator.h"

#include <QString>
#include <QStringList>

namespace quorlai {

// Device-owner authentication through PAM: our own prompt asks for the user's login password, and a
// PAM service stack (pam_authenticate, pam_acct_mgmt) checks it off the GUI thread.
class PamDeviceOwnerAuthenticator : public DeviceOwnerAuthenticator {
public:
    // The service the build chose (QUORLAI_PAM_SERVICE, "login" unless set).
    static QString defaultServiceName();
    // Where PAM looks for service files, first match wins.
    static QStringList defaultConfigFolders();

    // The password is asked through `prompt`, which outlives the authenticator.
    PamDeviceOwnerAuthenticator(QString serviceName, DevicePasswordPrompt& prompt,
                                QStringList configFolders = defaultConfigFolders());

    // "your computer login password", or "your fingerprint or computer login password" when the
    // service's stack uses pam_fprintd; unavailable without a service file (nor "other") or while the prompt
    // cannot ask.
    DeviceOwnerMethod availableMethod() override;
    QCoro::Task<DeviceOwnerAuthResult> authenticate(QString reason) override;

    // The login name of this process's user, from the password database.
    static QString currentUserName();

    // Runs the PAM conversation for `user` with `password` on the calling thread (blocks).
    static DeviceOwnerAuthResult check(const QString& serviceName, const QString& user,
                                       const SecretBytes& password);

private:
    // The service's file and the files it includes (one level deep is enough for the usual
    // @include common-auth), or empty when the service has no file.
    QString stackText() const;

    QString m_serviceName;
    DevicePasswordPrompt& m_prompt;
    QStringList m_configFolders;
};

} // namespace quorlai
