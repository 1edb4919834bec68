#pragma once

#include "platform/SecretStore.h"
#include "start/SecretServiceRead.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QSet>
#include <QString>
#include <mutex>
#include <optional>

namespace quorlai {

class CookieStore;

// The names of the session cookies kept between launches.
const QSet<QString>& sessionCookieNames();

// Guards the persistence switch and every save, clear and CSRF-cookie drop. Callers take it; the
// functions below never do. Never held together with the client's CSRF lock.
std::mutex& sessionCookieLock();
// True at every launch; read and written only while sessionCookieLock() is held.
extern bool sessionCookiePersistenceEnabled;

// Keeps the service's session cookies of the client's cookie store in one Secret Service item
// (service "com.quorlai.macos.session", account "session-cookies"). Writes happen in the background
// in call order; none of these report errors.
namespace SessionCookies {

inline constexpr auto keychainService = keptSessionService;
inline constexpr auto keychainAccount = keptSessionAccount;

// Puts the stored, unexpired cookies of the service's host into `cookies`. Called once at launch, with the
// item's read when the program started it already (else the item is read here).
QCoro::Task<> restore(CookieStore& cookies, QFuture<SecretServiceItem> started = {});
// Whether `cookies` holds a "token" cookie with a value that has not expired.
bool hasSessionToken(const CookieStore& cookies);
// Copies the kept cookies of `cookies` into the item (deleting the item when there are none).
void save(const CookieStore& cookies);
// Sign-out: persistence off, every cookie of `cookies` deleted, the item deleted.
void clear(CookieStore& cookies);
// Removes the CSRF cookie from `cookies` and saves again when persistence is on.
void dropCsrfCookie(CookieStore& cookies);
// Completes once every write requested so far has reached the secret store.
QCoro::Task<> flush();
// How the newest write of the item ended (success before the first).
SecretStore::Status lastWriteStatus();

// Takes the lock and saves when persistence is on: what every request and sign-in does.
void saveIfEnabled(const CookieStore& cookies);

// One cookie as stored in the item, or nothing when it is not a cookie of the service's host.
std::optional<QJsonObject> storableProperties(const QNetworkCookie& cookie);
std::optional<QNetworkCookie> cookieFromProperties(const QJsonObject& properties);

// The host whose cookies are kept; defaults to the service base address's host.
QString apiHost();
void setApiHostForTesting(const QString& host);

} // namespace SessionCookies
} // namespace quorlai
