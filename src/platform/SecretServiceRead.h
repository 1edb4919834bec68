#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>

namespace quorlai {

// One item of the keychain library read straight from the desktop's Secret Service, on the app's own bus
// connection and with the service's encrypted transfer. The library first loads the Secret Service library
// and a bus stack of its own, which holds up the start by tens of milliseconds; this read is a few round
// trips. It answers only where the library would read the same item the same way, and leaves the rest to
// the library: a desktop where the library keeps to KWallet, no service on the bus, a locked item (the
// library asks for it to be unlocked), any error.
struct SecretServiceItem {
    enum class Outcome { found, missing, askKeychain };
    Outcome outcome = Outcome::askKeychain;
    QByteArray data;
};

// Whether the keychain library keeps its items in the Secret Service on the desktop this environment
// describes.
bool keychainUsesSecretService(const QProcessEnvironment& environment);

QCoro::Task<SecretServiceItem> readSecretServiceItem(QString service, QString account);

} // namespace quorlai
