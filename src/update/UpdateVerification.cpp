/*
 * Decides whether a download address, a package's signature and its version are acceptable for an
 * update, and whether the install folder can be replaced. The signature and payload checks return
 * nothing when they pass; a filled result names the kind of failure and can turn it into a text
 * for the user. Version comparisons go through parseVersion, so text that does not parse is never
 * newer. The signature check calls libcrypto through a table of function pointers filled once, on
 * first use, and releaseThreadState goes through the same table to clean up the thread that ran
 * the check.
 */
#include "update/UpdateVerification.h"

#include "base/Text.h"
#include "base/LoadedLibrary.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <utility>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#ifndef QUORLAI_UPDATE_PUBLIC_KEYS
#define QUORLAI_UPDATE_PUBLIC_KEYS ""
#endif

namespace quorlai::UpdateVerification {

// Built on the first call and kept for the whole run, so the returned reference stays valid and
// the function can serve as a default argument.
const QStringList& trustedHosts() {
    static const QStringList hosts{QStringLiteral("updates.quorlai.com"), QStringLiteral("updates.dev.quorlai.com")};
    return hosts;
}

std::optional<QUrl> trustedDownloadURL(const QString& text, const QStringList& hosts) {
    // Strict mode refuses malformed text. The default tolerant mode would repair it, and the
    // address then used could differ from the text given.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString host = url.host().toLower();
    const QString scheme = url.scheme().toLower();
    if (host.isEmpty() || scheme != QLatin1String("https"))
        return std::nullopt;
    // The whole host has to equal an entry: a name that merely begins or ends with a trusted host
    // does not match.
    for (const QString& allowed : hosts) {
        if (host == allowed.toLower())
            return url;
    }
    return std::nullopt;
}

std::optional<std::vector<qint64>> parseVersion(const QString& text) {
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    std::vector<qint64> parts;
    // split keeps empty parts, so "1..2" and "1.2." each yield one and are refused.
    for (const QString& part : trimmed.split(u'.')) {
        if (part.isEmpty())
            return std::nullopt;
        // toLongLong accepts a sign, so "1.-2" has to be stopped here. The range also excludes
        // digits of other scripts.
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        // Digits alone can still overflow: 9223372036854775808 is one above the largest qint64, so
        // ok is false and the whole version is refused.
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        parts.push_back(value);
    }
    return parts;
}

bool isNewer(const QString& candidate, const QString& reference) {
    const auto a = parseVersion(candidate);
    const auto b = parseVersion(reference);
    if (!a || !b)
        return false;
    // The first differing part decides, compared as numbers: "1.10" against "1.9" gives 1 = 1,
    // then 10 > 9, so it is newer. "1.2" against "1.2.0" is padded to 1, 2, 0, finds no difference
    // and is not newer.
    const std::size_t length = std::max(a->size(), b->size());
    for (std::size_t i = 0; i < length; ++i) {
        const qint64 x = i < a->size() ? (*a)[i] : 0;
        const qint64 y = i < b->size() ? (*b)[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

QString PayloadVersionError::errorDescription() const {
    switch (kind) {
    case Kind::unexpectedVersion:
        return QStringLiteral("The downloaded app is version ") + actual + QStringLiteral(", but version ") +
               expected + QStringLiteral(" was expected.");
    case Kind::notNewer:
        return QStringLiteral("The downloaded app version ") + actual + QStringLiteral(" is not newer than ") +
               current + QStringLiteral(".");
    // This is also the kind of a default-constructed error, so the text after the switch serves
    // that one too.
    case Kind::missingOrInvalidVersion:
        break;
    }
    return QStringLiteral("The downloaded app does not contain a valid version.");
}

std::optional<PackageManifest> readManifest(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    PackageManifest manifest;
    // A missing or non-text id becomes an empty string and does not make the manifest unreadable.
    manifest.id = object.value(QStringLiteral("id")).toString();
    const QJsonValue version = object.value(QStringLiteral("version"));
    manifest.versionIsText = version.isString();
    manifest.version = version.toString();
    return manifest;
}

std::optional<PayloadVersionError> verifyPayloadVersion(const std::optional<PackageManifest>& manifest,
                                                        const QString& expected, const QString& current) {
    using Kind = PayloadVersionError::Kind;
    // The order of the checks decides which reason is reported: first a version that can be read,
    // then the accepted one, then a newer one.
    if (!manifest || !manifest->versionIsText)
        return PayloadVersionError{};
    const QString actual = text::trimmed(manifest->version);
    const QString wanted = text::trimmed(expected);
    if (!parseVersion(actual))
        return PayloadVersionError{};
    // Compared as text, so a package saying "2.0.0" is refused when "2.0" was accepted, although
    // isNewer would treat the two as equal.
    if (actual != wanted)
        return PayloadVersionError{Kind::unexpectedVersion, wanted, actual, {}};
    // A running version that does not parse ends here as well, because isNewer is then false.
    if (!isNewer(actual, current))
        return PayloadVersionError{Kind::notNewer, {}, actual, current};
    return std::nullopt;
}

QString SignatureCheckFailure::errorDescription() const {
    switch (kind) {
    case Kind::codeUnreadable:
        return QStringLiteral("The downloaded app could not be read.");
    case Kind::requirementInvalid:
        return QStringLiteral("The update could not be validated.");
    case Kind::validationFailed:
        break;
    }
    // A signature over the whole file fails alike for altered or cut-short bytes and for another signer's
    // key: the text must not blame the signer alone.
    return message && !message->isEmpty()
               ? *message
               : QStringLiteral(
                     "The update could not be verified: it is damaged or not signed by QuorlAI. It was not "
                     "installed.");
}

QList<QByteArray> builtInPublicKeys() {
    // Read at start: a regular expression's first match on a thread registers a thread exit handler, which
    // waits for any library another thread is loading.
    QList<QByteArray> keys;
    QByteArray item;
    // The added newline ends the last key, so the loop needs no extra step after it.
    for (const char c : QByteArrayView(QUORLAI_UPDATE_PUBLIC_KEYS "\n")) {
        if (c == ';' || c == ',' || QChar::isSpace(uchar(c))) {
            // Separators in a row leave the item empty and add no key: "A; B" meets ';' and then a
            // space but yields two items. exchange empties the item for the next key.
            if (!item.isEmpty())
                keys << QByteArray::fromBase64(std::exchange(item, {}));
        } else {
            item += c;
        }
    }
    return keys;
}

namespace {

// libcrypto is loaded when a package's signature is first checked: nothing else in the app needs it, and a
// linked libcrypto would be loaded and relocated at every start.
struct Crypto {
    // decltype only takes the type from the OpenSSL header. It does not use the function, so no
    // link to the library arises.
    decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
    decltype(&EVP_PKEY_free) freeKey = nullptr;
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;
    decltype(&OPENSSL_thread_stop) stopThread = nullptr;
    // Set only when every function was found, so callers test this one flag before using any
    // pointer.
    bool isLoaded = false;
};

const Crypto& crypto() {
    // A static's initializer runs once even when several threads arrive together. A failed load is
    // kept too and not tried again in this process.
    static const Crypto loaded = [] {
        Crypto functions;
        LoadedLibrary library(QStringLiteral("crypto"), 3, "UpdateVerification:");
        library.resolve(functions.newRawPublicKey, "EVP_PKEY_new_raw_public_key");
        library.resolve(functions.freeKey, "EVP_PKEY_free");
        library.resolve(functions.newContext, "EVP_MD_CTX_new");
        library.resolve(functions.freeContext, "EVP_MD_CTX_free");
        library.resolve(functions.verifyInit, "EVP_DigestVerifyInit");
        library.resolve(functions.verify, "EVP_DigestVerify");
        library.resolve(functions.stopThread, "OPENSSL_thread_stop");
        functions.isLoaded = library.resolvedAll();
        return functions;
    }();
    return loaded;
}

} // namespace

std::optional<SignatureCheckFailure> verifySignature(const QString& packagePath, const QByteArray& signature,
                                                     const QList<QByteArray>& publicKeys) {
    using Kind = SignatureCheckFailure::Kind;
    QFile file(packagePath);
    if (!file.open(QIODevice::ReadOnly))
        return SignatureCheckFailure{Kind::codeUnreadable, std::nullopt};
    const qint64 size = file.size();
    // The mapping belongs to `file` and ends with it, so `file` has to live until the last verify
    // call. An empty file cannot be mapped and is told apart from a failed mapping by its size.
    const uchar* data = size > 0 ? file.map(0, size) : nullptr;
    if (size > 0 && !data)
        return SignatureCheckFailure{Kind::codeUnreadable, std::nullopt};
    // Gives an empty file a valid pointer to go with its length of 0, so it takes the same path as
    // other files.
    static const uchar empty = 0;
    if (!data)
        data = &empty;

    const Crypto& c = crypto();
    if (!c.isLoaded)
        return SignatureCheckFailure{Kind::validationFailed, std::nullopt};
    // Tells "no usable key at all" (requirementInvalid) from "no key matched" (validationFailed).
    bool anyKey = false;
    for (const QByteArray& raw : publicKeys) {
        // The result is null when the raw key is not 32 bytes long. Such a key is skipped, so the
        // remaining ones still get their turn.
        std::unique_ptr<EVP_PKEY, decltype(c.freeKey)> key(
            c.newRawPublicKey(EVP_PKEY_ED25519, nullptr,
                              reinterpret_cast<const unsigned char*>(raw.constData()), raw.size()),
            c.freeKey);
        if (!key)
            continue;
        anyKey = true;
        // Tested after anyKey is set, so a signature of the wrong length counts as a failed
        // validation and not as a lack of keys.
        if (signature.size() != 64)
            continue;
        std::unique_ptr<EVP_MD_CTX, decltype(c.freeContext)> context(c.newContext(), c.freeContext);
        // The digest argument stays null because Ed25519 does its own hashing. It also takes the
        // message in one call, which is why the file is mapped whole and not fed in pieces.
        if (!context || c.verifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
            continue;
        // Only 1 means a valid signature; 0 and negative results both count as refused. One
        // matching key is enough.
        if (c.verify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                     std::size_t(signature.size()), data, std::size_t(size)) == 1)
            return std::nullopt;
    }
    if (!anyKey)
        return SignatureCheckFailure{Kind::requirementInvalid, std::nullopt};
    return SignatureCheckFailure{Kind::validationFailed, std::nullopt};
}

void releaseThreadState() {
    // crypto() loads the library if no check has done so yet. When loading failed, the pointer may
    // be null and nothing is called.
    const Crypto& c = crypto();
    if (c.isLoaded)
        c.stopThread();
}

bool canWriteInstallFolder(const QString& folder) {
    const QFileInfo info(folder);
    // Changing a directory's entries takes write and search permission together, hence W_OK | X_OK
    // in the tests below.
    const QByteArray parentPath = QFile::encodeName(info.absolutePath());
    // A folder not there yet (a first install) only needs a writable parent.
    if (!info.exists())
        return ::access(parentPath.constData(), W_OK | X_OK) == 0;
    const QByteArray self = QFile::encodeName(info.absoluteFilePath());
    // The swap renames the folder inside its parent; the folder itself must be writable too, since a
    // read-only install (a system package) must not be replaced behind the package manager's back.
    return ::access(parentPath.constData(), W_OK | X_OK) == 0 && ::access(self.constData(), W_OK | X_OK) == 0;
}

} // namespace quorlai::UpdateVerification
