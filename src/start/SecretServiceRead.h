#pragma once

#include "start/StartExport.h"

#include <QByteArray>
#include <QFuture>
#include <QProcessEnvironment>
#include <QString>

namespace quorlai {

// One item of qtkeychain's read straight from the desktop's Secret Service over the session bus, with the
// service's encrypted transfer. qtkeychain first loads the Secret Service library and a bus stack of its
// own, which holds up the start by tens of milliseconds; this read is two round trips, and the program
// starts it for the kept session while it loads the app's module. It answers only where qtkeychain would
// read the same item the same way, and leaves the rest to qtkeychain: a desktop where it keeps to KWallet,
// no service on the bus, a locked item (qtkeychain asks for it to be unlocked), any error.
struct SecretServiceItem {
    enum class Outcome { found, missing, askKeychain };
    Outcome outcome = Outcome::askKeychain;
    QByteArray data;
};

// The keychain item that keeps the signed-in session's cookies.
inline constexpr auto keptSessionService = "com.quorlai.macos.session";
inline constexpr auto keptSessionAccount = "session-cookies";

// Whether qtkeychain keeps its items in the Secret Service on the desktop this environment describes.
bool keychainUsesSecretService(const QProcessEnvironment& environment);

// Reads the item on a thread of the global pool; the future has its result.
QUORLAI_START_EXPORT QFuture<SecretServiceItem> startReadingSecretServiceItem(const QString& service,
                                                                              const QString& account);

} // namespace quorlai
