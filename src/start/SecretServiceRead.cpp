#include "start/SecretServiceRead.h"

#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMessageAuthenticationCode>
#include <QPromise>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThreadPool>
#include <array>
#include <gcrypt.h>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorlai {
namespace {

constexpr QLatin1StringView serviceName("org.freedesktop.secrets");
constexpr QLatin1StringView servicePath("/org/freedesktop/secrets");
constexpr QLatin1StringView serviceInterface("org.freedesktop.Secret.Service");
// The transfer the Secret Service Library also asks for: a Diffie-Hellman agreement over the 1024-bit
// group of RFC 2409, HKDF-SHA256 to a 128-bit key, each secret sent AES-128-CBC with PKCS#7 padding.
constexpr QLatin1StringView transferAlgorithm("dh-ietf1024-sha256-aes128-cbc-pkcs7");
constexpr char groupPrimeHex[] = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
                                 "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
                                 "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
                                 "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                                 "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
                                 "FFFFFFFFFFFFFFFF";
constexpr int groupBytes = 128;
constexpr int aesBlock = 16;

// The keychain library's names for what it stores: the account as "user", the service as "server", and
// how the secret was written as "type" (text as it is, or binary data in Base64). It looks for the text
// first.
struct StoredType {
    const char* name;
    bool base64;
};
constexpr std::array<StoredType, 2> storedTypes{{{"plaintext", false}, {"base64", true}}};

// gcrypt is shared with every other user in the process (the Secret Service library among them): the first
// one initialises it and the others take it as it is. The random numbers come from the system, not from
// gcrypt, whose generator would first gather entropy of its own.
void prepareGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            return;
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
        gcry_control(GCRYCTL_INIT_SECMEM, 32768, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

class Number {
public:
    Number() = default;
    explicit Number(gcry_mpi_t value) : m_value(value) {}
    Number(Number&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
    Number& operator=(Number&& other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }
    ~Number() { gcry_mpi_release(m_value); }
    gcry_mpi_t get() const { return m_value; }

    static Number fromBytes(const QByteArray& bytes) {
        gcry_mpi_t value = nullptr;
        if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, bytes.constData(), size_t(bytes.size()), nullptr))
            return {};
        return Number(value);
    }
    static Number fromHex(const char* hex) {
        gcry_mpi_t value = nullptr;
        if (gcry_mpi_scan(&value, GCRYMPI_FMT_HEX, hex, 0, nullptr))
            return {};
        return Number(value);
    }
    // `base` to the power of `exponent`, modulo `modulus`.
    static Number power(const Number& base, const Number& exponent, const Number& modulus) {
        Number result(gcry_mpi_new(0));
        gcry_mpi_powm(result.get(), base.get(), exponent.get(), modulus.get());
        return result;
    }
    // Big-endian, left-padded with zeros to the group's width.
    QByteArray toBytes() const {
        size_t length = 0;
        if (!m_value || gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, m_value) ||
            length > size_t(groupBytes))
            return {};
        QByteArray bytes(groupBytes, '\0');
        auto* end = reinterpret_cast<unsigned char*>(bytes.data()) + groupBytes;
        if (gcry_mpi_print(GCRYMPI_FMT_USG, end - length, length, &length, m_value))
            return {};
        return bytes;
    }

private:
    gcry_mpi_t m_value = nullptr;
};

class KeyAgreement {
public:
    KeyAgreement() : m_prime(Number::fromHex(groupPrimeHex)) {
        QByteArray secret(groupBytes, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()),
                                              groupBytes / qsizetype(sizeof(quint32)));
        m_private = Number::fromBytes(secret);
        secret.fill('\0');
        m_public = Number::power(Number(gcry_mpi_set_ui(nullptr, 2)), m_private, m_prime);
    }

    QByteArray publicKey() const { return m_public.toBytes(); }

    // The transfer key agreed with the service's public key; empty when that key is not a proper member
    // of the group.
    QByteArray transferKey(const QByteArray& peerKey) const {
        const Number peer = Number::fromBytes(peerKey);
        const Number one(gcry_mpi_set_ui(nullptr, 1));
        const Number upper(gcry_mpi_new(0));
        gcry_mpi_sub_ui(upper.get(), m_prime.get(), 1);
        if (!peer.get() || gcry_mpi_cmp(peer.get(), one.get()) <= 0 ||
            gcry_mpi_cmp(peer.get(), upper.get()) >= 0)
            return {};
        QByteArray material = Number::power(peer, m_private, m_prime).toBytes();
        if (material.isEmpty())
            return {};
        // HKDF (RFC 5869) without salt or context: one block of output is enough for the key.
        const QByteArray pseudoRandomKey =
            QMessageAuthenticationCode::hash(material, QByteArray(32, '\0'), QCryptographicHash::Sha256);
        material.fill('\0');
        return QMessageAuthenticationCode::hash(QByteArray(1, '\x01'), pseudoRandomKey,
                                                QCryptographicHash::Sha256)
            .left(aesBlock);
    }

private:
    Number m_prime;
    Number m_private;
    Number m_public;
};

std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& iv, QByteArray data) {
    if (key.size() != aesBlock || iv.size() != aesBlock || data.isEmpty() || data.size() % aesBlock != 0)
        return std::nullopt;
    gcry_cipher_hd_t cipher = nullptr;
    if (gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 0))
        return std::nullopt;
    const bool decrypted = !gcry_cipher_setkey(cipher, key.constData(), size_t(key.size())) &&
                           !gcry_cipher_setiv(cipher, iv.constData(), size_t(iv.size())) &&
                           !gcry_cipher_decrypt(cipher, data.data(), size_t(data.size()), nullptr, 0);
    gcry_cipher_close(cipher);
    if (!decrypted)
        return std::nullopt;
    const int padding = static_cast<unsigned char>(data.back());
    if (padding < 1 || padding > aesBlock)
        return std::nullopt;
    for (int i = data.size() - padding; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) != padding)
            return std::nullopt;
    }
    data.chop(padding);
    return data;
}

QDBusMessage serviceCall(const QString& method) {
    return QDBusMessage::createMethodCall(serviceName, servicePath, serviceInterface, method);
}

QList<QDBusObjectPath> paths(const QVariant& value) {
    QList<QDBusObjectPath> list;
    value.value<QDBusArgument>() >> list;
    return list;
}

struct Secret {
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The secret of `item` in a GetSecrets reply (a{o(oayays)}).
std::optional<Secret> secretOf(const QDBusMessage& reply, const QDBusObjectPath& item) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QDBusArgument map = reply.arguments().at(0).value<QDBusArgument>();
    std::optional<Secret> found;
    map.beginMap();
    while (!map.atEnd()) {
        QDBusObjectPath path;
        QDBusObjectPath session;
        Secret secret;
        map.beginMapEntry();
        map >> path;
        map.beginStructure();
        map >> session >> secret.parameters >> secret.value >> secret.contentType;
        map.endStructure();
        map.endMapEntry();
        if (path == item)
            found = std::move(secret);
    }
    map.endMap();
    return found;
}

// What the keychain library makes of a secret it stored: text up to its first NUL, as C text; binary data
// decoded from Base64.
QByteArray storedData(const QByteArray& text, bool base64) {
    const qsizetype end = text.indexOf('\0');
    const QByteArray plain = end < 0 ? text : text.left(end);
    return base64 ? QByteArray::fromBase64(plain) : plain;
}

bool isKdeSessionVersion(const QProcessEnvironment& environment) {
    const QString version = environment.value(QStringLiteral("KDE_SESSION_VERSION"));
    return version == QLatin1String("4") || version == QLatin1String("5") || version == QLatin1String("6");
}

} // namespace

bool keychainUsesSecretService(const QProcessEnvironment& environment) {
    // qtkeychain's own reading of the desktop: KDE's sessions keep to KWallet; every other desktop uses the
    // Secret Service library, which its package always brings along. Newer versions also take a store named
    // in the environment; only the Secret Service's name, or none, is sure to mean the same store here.
    const QString chosen = environment.value(QStringLiteral("QTKEYCHAIN_BACKEND"));
    if (!chosen.isEmpty() && chosen != QLatin1String("libsecret"))
        return false;
    const QString current = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    if (current == QLatin1String("GNOME") || current == QLatin1String("Unity") ||
        current == QLatin1String("XFCE"))
        return true;
    if (current == QLatin1String("KDE"))
        return !isKdeSessionVersion(environment);
    const QString session = environment.value(QStringLiteral("DESKTOP_SESSION"));
    if (session == QLatin1String("gnome"))
        return true;
    if (session == QLatin1String("kde"))
        return !isKdeSessionVersion(environment);
    if (session == QLatin1String("kde4"))
        return false;
    if (session.contains(QLatin1String("xfce")) || session == QLatin1String("xubuntu"))
        return true;
    if (!environment.value(QStringLiteral("GNOME_DESKTOP_SESSION_ID")).isEmpty())
        return true;
    if (!environment.value(QStringLiteral("KDE_FULL_SESSION")).isEmpty())
        return !isKdeSessionVersion(environment);
    return true;
}

namespace {

// Blocking calls, on a thread of their own: the replies are taken as they come, while the main thread loads
// the app's module and builds its screens.
SecretServiceItem readNow(const QString& service, const QString& account) {
    SecretServiceItem result;
    if (!keychainUsesSecretService(QProcessEnvironment::systemEnvironment()))
        return result;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return result;
    static const bool registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    Q_UNUSED(registered);
    prepareGcrypt();

    // The session and both searches are asked for at once: the start waits for each round trip.
    const KeyAgreement agreement;
    QDBusMessage open = serviceCall(QStringLiteral("OpenSession"));
    open << QString(transferAlgorithm) << QVariant::fromValue(QDBusVariant(agreement.publicKey()));
    QDBusPendingCall opening = bus.asyncCall(open);
    std::vector<QDBusPendingCall> searches;
    for (const StoredType& type : storedTypes) {
        QDBusMessage search = serviceCall(QStringLiteral("SearchItems"));
        const QMap<QString, QString> attributes{{QStringLiteral("user"), account},
                                                {QStringLiteral("server"), service},
                                                {QStringLiteral("type"), QString::fromLatin1(type.name)}};
        search << QVariant::fromValue(attributes);
        searches.push_back(bus.asyncCall(search));
    }

    opening.waitForFinished();
    const QDBusMessage opened = opening.reply();
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return result;
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
    // The session ends with the read: its key is of no use after.
    const auto closeSession = qScopeGuard([&bus, &session] {
        bus.send(QDBusMessage::createMethodCall(serviceName, session.path(),
                                                QStringLiteral("org.freedesktop.Secret.Session"),
                                                QStringLiteral("Close")));
    });
    const QByteArray transferKey =
        agreement.transferKey(opened.arguments().at(0).value<QDBusVariant>().variant().toByteArray());
    if (transferKey.isEmpty() || session.path().isEmpty())
        return result;

    // The first type with an item decides, as in qtkeychain's own lookups; a locked item is qtkeychain's to
    // unlock.
    std::optional<QDBusObjectPath> item;
    bool base64 = false;
    for (std::size_t i = 0; i < searches.size() && !item; ++i) {
        searches[i].waitForFinished();
        const QDBusMessage found = searches[i].reply();
        if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2)
            return result;
        const QList<QDBusObjectPath> unlocked = paths(found.arguments().at(0));
        if (unlocked.isEmpty() && !paths(found.arguments().at(1)).isEmpty())
            return result;
        if (!unlocked.isEmpty()) {
            item = unlocked.first();
            base64 = storedTypes[i].base64;
        }
    }
    if (!item) {
        result.outcome = SecretServiceItem::Outcome::missing;
        return result;
    }

    QDBusMessage get = serviceCall(QStringLiteral("GetSecrets"));
    get << QVariant::fromValue(QList<QDBusObjectPath>{*item}) << QVariant::fromValue(session);
    const QDBusMessage got = bus.call(get);
    const std::optional<Secret> secret = secretOf(got, *item);
    // qtkeychain reads only what was stored as text.
    if (!secret || !secret->contentType.startsWith(QLatin1String("text/plain")))
        return result;
    std::optional<QByteArray> text = decrypt(transferKey, secret->parameters, secret->value);
    if (!text)
        return result;
    result.outcome = SecretServiceItem::Outcome::found;
    result.data = storedData(*text, base64);
    text->fill('\0');
    return result;
}

} // namespace

QFuture<SecretServiceItem> startReadingSecretServiceItem(const QString& service, const QString& account) {
    // The program starts this read just before it loads the app's module, and the loader holds its lock
    // for most of that load. A thread started meanwhile waits for it, and so does gcrypt's first use: the
    // bus connections' own thread starts here (naming a connection starts it without connecting) and
    // gcrypt is set up here too. The connection itself, a round trip to the bus, is made on the read's
    // thread while the window paints.
    QDBusConnection(QStringLiteral("quorlai_start"));
    prepareGcrypt();
    auto promise = std::make_shared<QPromise<SecretServiceItem>>();
    QFuture<SecretServiceItem> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, service, account] {
        promise->addResult(readNow(service, account));
        promise->finish();
    });
    return future;
}

} // namespace quorlai
