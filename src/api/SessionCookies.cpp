/*
 * Keeps the API host's session cookies in the secret store as one JSON array and brings them back
 * later. save picks cookies by name and host, turns them into JSON objects and hands the text to
 * ItemWriter, whose drain coroutine does the writing; restore reads the item and reverses the
 * conversion. saveIfEnabled and dropCsrfCookie save only while sessionCookiePersistenceEnabled is
 * true, whereas clear turns it off and asks for the item's removal. Writes finish after the call
 * that asked for them, so a caller that needs them done must await flush.
 */
#include "api/SessionCookies.h"

#include "api/AppConfig.h"
#include "api/CookieStore.h"
#include "base/Launch.h"
#include "base/NextEmission.h"
#include "platform/SecretStore.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <cstdio>

namespace quorlai {

// Once clear has set this to false, saveIfEnabled and dropCsrfCookie write nothing until it is set
// to true again.
bool sessionCookiePersistenceEnabled = true;

const QSet<QString>& sessionCookieNames() {
    static const QSet<QString> names{QStringLiteral("token"), QStringLiteral("__csrf")};
    return names;
}

std::mutex& sessionCookieLock() {
    static std::mutex lock;
    return lock;
}

namespace SessionCookies {
namespace {

// An empty string means no override, and apiHost then takes the host from AppConfig.
QString& hostOverride() {
    static QString host;
    return host;
}

// Cookie domain matching: the cookie's domain is the host itself, or a parent domain of it.
bool belongsToHost(const QNetworkCookie& cookie, const QString& host) {
    QString domain = cookie.domain().toLower();
    if (domain.startsWith(u'.'))
        domain.remove(0, 1);
    const QString lowerHost = host.toLower();
    // The added dot keeps the match at a label boundary: for the domain b.c, the host a.b.c
    // belongs and ab.c does not. A cookie without a domain belongs to no host.
    return !domain.isEmpty() && (lowerHost == domain || lowerHost.endsWith(u'.' + domain));
}

// Serializes writes to the secret store and coalesces them: only the newest wanted state matters.
class ItemWriter : public QObject {
    Q_OBJECT
public:
    static ItemWriter& shared() {
        static ItemWriter writer;
        return writer;
    }

    // Records the state the item should have, nullopt meaning that it should be removed. A running
    // drain picks the new state up in its loop, so a second one is not started and writes cannot
    // overlap. If B and then C are wanted while A is being written, only C follows.
    void want(std::optional<QByteArray> blob) {
        m_wanted = std::move(blob);
        m_hasWanted = true;
        if (!m_running)
            launch(drain());
    }

    SecretStore::Status lastStatus() const { return m_lastStatus; }

    // What the item was found to hold: the same state saved again (as the restored sign-in is) is not
    // written back, which would cost the keyring a round trip and a rewrite of its file.
    void noteStored(const QByteArray& blob) {
        // With a write running or wanted, what was read may already be out of date, and noting it
        // could make drain skip a write that is needed.
        if (!m_running && !m_hasWanted)
            m_lastWritten = blob;
    }

    // Returns at once when nothing is running or wanted; otherwise it waits for idle, which comes
    // only after the loop has run out of work.
    QCoro::Task<> flush() {
        if (m_running || m_hasWanted)
            co_await nextEmission(this, &ItemWriter::idle);
    }

Q_SIGNALS:
    void idle();

private:
    QCoro::Task<> drain() {
        m_running = true;
        while (m_hasWanted) {
            // The request is taken over before any wait, so a want that arrives during the write
            // sets the flag again and gets its own turn of the loop.
            std::optional<QByteArray> blob = std::move(m_wanted);
            m_hasWanted = false;
            if (blob && m_lastWritten && *blob == *m_lastWritten)
                continue; // unchanged since our last write: spare the secret store a rewrite
            auto& store = SecretStore::shared();
            const QString service = QString::fromLatin1(keychainService);
            const QString account = QString::fromLatin1(keychainAccount);
            if (!blob) {
                co_await store.remove(service, account);
                // Forgotten so that saving the same text after a removal is not mistaken for an
                // unchanged item.
                m_lastWritten.reset();
                continue;
            }
            const SecretStore::Status status = co_await store.write(service, account, *blob);
            m_lastStatus = status;
            if (status == SecretStore::success) {
                m_lastWritten = *blob;
            } else {
                // After a failed write the item's content is uncertain; forgetting it lets the
                // next save of the same text try again.
                m_lastWritten.reset();
                if (AppConfig::environment() != AppConfig::Environment::prod) {
                    std::printf("[Keychain] write failed for session-cookies: %d\n", int(status));
                    std::fflush(stdout);
                }
            }
        }
        // Lowered before idle is emitted, so a listener that calls want starts a new drain.
        m_running = false;
        Q_EMIT idle();
    }

    std::optional<QByteArray> m_wanted;
    // Tells a wanted removal, where m_wanted is empty, from no request at all.
    bool m_hasWanted = false;
    bool m_running = false;
    std::optional<QByteArray> m_lastWritten;
    SecretStore::Status m_lastStatus = SecretStore::success;
};

} // namespace

QString apiHost() {
    if (!hostOverride().isEmpty())
        return hostOverride();
    return QUrl(AppConfig::apiBaseURL()).host();
}

void setApiHostForTesting(const QString& host) { hostOverride() = host; }

std::optional<QJsonObject> storableProperties(const QNetworkCookie& cookie) {
    // Only the service's own session cookies leave the cookie store.
    if (!belongsToHost(cookie, apiHost()))
        return std::nullopt;
    QJsonObject properties{
        {QStringLiteral("name"), QString::fromUtf8(cookie.name())},
        {QStringLiteral("value"), QString::fromUtf8(cookie.value())},
        {QStringLiteral("domain"), cookie.domain()},
        {QStringLiteral("path"), cookie.path()},
        {QStringLiteral("secure"), cookie.isSecure()},
        {QStringLiteral("httpOnly"), cookie.isHttpOnly()},
    };
    // A session cookie has no expiry date. Leaving the key out is what makes cookieFromProperties
    // produce a session cookie again.
    if (!cookie.isSessionCookie())
        properties.insert(QStringLiteral("expires"), cookie.expirationDate().toUTC().toString(Qt::ISODateWithMs));
    switch (cookie.sameSitePolicy()) {
    case QNetworkCookie::SameSite::Lax:
        properties.insert(QStringLiteral("sameSite"), QStringLiteral("Lax"));
        break;
    case QNetworkCookie::SameSite::Strict:
        properties.insert(QStringLiteral("sameSite"), QStringLiteral("Strict"));
        break;
    case QNetworkCookie::SameSite::None:
        properties.insert(QStringLiteral("sameSite"), QStringLiteral("None"));
        break;
    case QNetworkCookie::SameSite::Default:
        break;
    }
    return properties;
}

std::optional<QNetworkCookie> cookieFromProperties(const QJsonObject& properties) {
    const QJsonValue name = properties.value(QStringLiteral("name"));
    const QJsonValue value = properties.value(QStringLiteral("value"));
    const QJsonValue domain = properties.value(QStringLiteral("domain"));
    // Name, value and domain must be strings, and only the value may be empty. Other missing keys
    // fall back: the path to /, the two flags to false.
    if (!name.isString() || name.toString().isEmpty() || !value.isString() || !domain.isString() ||
        domain.toString().isEmpty())
        return std::nullopt;
    QNetworkCookie cookie(name.toString().toUtf8(), value.toString().toUtf8());
    cookie.setDomain(domain.toString());
    const QString path = properties.value(QStringLiteral("path")).toString();
    cookie.setPath(path.isEmpty() ? QStringLiteral("/") : path);
    cookie.setSecure(properties.value(QStringLiteral("secure")).toBool());
    cookie.setHttpOnly(properties.value(QStringLiteral("httpOnly")).toBool());
    const QJsonValue expires = properties.value(QStringLiteral("expires"));
    if (expires.isString()) {
        const QDateTime date = QDateTime::fromString(expires.toString(), Qt::ISODateWithMs);
        // An unreadable date rejects the cookie; ignoring it would turn a cookie with an end into
        // a session cookie.
        if (!date.isValid())
            return std::nullopt;
        cookie.setExpirationDate(date);
    }
    const QString sameSite = properties.value(QStringLiteral("sameSite")).toString();
    if (sameSite == QLatin1String("Lax"))
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
    else if (sameSite == QLatin1String("Strict"))
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
    else if (sameSite == QLatin1String("None"))
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::None);
    return cookie;
}

QCoro::Task<> restore(CookieStore& cookies, QFuture<SecretServiceItem> started) {
    SecretStore::ReadResult result;
    SecretServiceItem item;
    if (started.isValid())
        item = co_await started;
    if (item.outcome == SecretServiceItem::Outcome::missing)
        co_return;
    // A lookup that found the item spares a second read, and one that found it missing has already
    // ended the restore. Any other outcome falls back to reading the store here.
    if (item.outcome == SecretServiceItem::Outcome::found)
        result.data = item.data;
    else
        result = co_await SecretStore::shared().read(QString::fromLatin1(keychainService),
                                                     QString::fromLatin1(keychainAccount));
    if (result.status != SecretStore::success || !result.data)
        co_return;
    ItemWriter::shared().noteStored(*result.data);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*result.data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        co_return;
    const QJsonArray entries = document.array();
    // The list is checked as a whole before any cookie is set: one entry that is not an object
    // discards it all. Below, an unusable, foreign or expired cookie is skipped on its own.
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject())
            co_return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QJsonValue& entry : entries) {
        auto cookie = cookieFromProperties(entry.toObject());
        if (!cookie || !belongsToHost(*cookie, apiHost()))
            continue;
        if (!cookie->isSessionCookie() && cookie->expirationDate() <= now)
            continue;
        cookies.setCookie(*cookie);
    }
}

bool hasSessionToken(const CookieStore& cookies) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto all = cookies.cookies();
    for (const QNetworkCookie& cookie : all) {
        // A session cookie counts whatever the time; a dated one must end after now, the same
        // limit restore uses.
        if (cookie.name() == "token" && !cookie.value().isEmpty() &&
            (cookie.isSessionCookie() || cookie.expirationDate() > now))
            return true;
    }
    return false;
}

void save(const CookieStore& cookies) {
    QJsonArray entries;
    // Records a match by name alone, while entries holds those that match the host too. No match
    // by name removes the item, but a lone token cookie of another host leaves it untouched.
    bool keptAny = false;
    const auto all = cookies.cookies();
    for (const QNetworkCookie& cookie : all) {
        if (!sessionCookieNames().contains(QString::fromUtf8(cookie.name())))
            continue;
        keptAny = true;
        if (auto properties = storableProperties(cookie))
            entries.append(*properties);
    }
    if (!keptAny) {
        ItemWriter::shared().want(std::nullopt);
        return;
    }
    if (entries.isEmpty())
        return; // only other hosts' cookies: the item keeps what it had
    ItemWriter::shared().want(QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

// Persistence goes off first, so a later saveIfEnabled cannot write cookies back. The removal is
// requested directly, because it has to happen although saving is now off.
void clear(CookieStore& cookies) {
    sessionCookiePersistenceEnabled = false;
    cookies.deleteAll();
    ItemWriter::shared().want(std::nullopt);
}

void dropCsrfCookie(CookieStore& cookies) {
    // This is a copy of the list, so removing cookies from the store does not disturb the loop.
    const auto all = cookies.cookies();
    for (const QNetworkCookie& cookie : all) {
        if (cookie.name() == "__csrf")
            cookies.removeCookie(cookie);
    }
    if (sessionCookiePersistenceEnabled)
        save(cookies);
}

QCoro::Task<> flush() { co_await ItemWriter::shared().flush(); }

// Starts as success and changes only when a write was tried; removals and skipped writes leave it
// as it was.
SecretStore::Status lastWriteStatus() {
    return ItemWriter::shared().lastStatus();
}

// Takes sessionCookieLock itself, so a caller must not already hold it: std::mutex is not
// recursive.
void saveIfEnabled(const CookieStore& cookies) {
    std::lock_guard lock(sessionCookieLock());
    if (sessionCookiePersistenceEnabled)
        save(cookies);
}

} // namespace SessionCookies
} // namespace quorlai

#include "SessionCookies.moc"
