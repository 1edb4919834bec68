#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

namespace quorlai::UpdateVerification {

// The two hosts updates may come from (the release and the development download host), over https.
const QStringList& trustedHosts();
// The maker's web site, named in messages, and its download page.
inline constexpr auto siteDomain = "quorlai.com";
inline constexpr auto downloadPage = "https://quorlai.com/download";

// The address as a URL when an update may be downloaded from it: https on one of `hosts` exactly.
std::optional<QUrl> trustedDownloadURL(const QString& text, const QStringList& hosts = trustedHosts());

// Dotted non-negative whole numbers (leading zeros allowed, each part within 64 bits); white space at
// both ends is ignored. Nothing for any other text.
std::optional<std::vector<qint64>> parseVersion(const QString& text);
// Whether `candidate` is a later version than `reference`, missing parts read as 0; false when either
// does not parse.
bool isNewer(const QString& candidate, const QString& reference);

// Why the version in a downloaded package cannot be installed.
struct PayloadVersionError {
    enum class Kind { unexpectedVersion, notNewer, missingOrInvalidVersion };
    Kind kind = Kind::missingOrInvalidVersion;
    QString expected; // unexpectedVersion
    QString actual;   // unexpectedVersion; notNewer: the package's version
    QString current;  // notNewer

    QString errorDescription() const;
    friend bool operator==(const PayloadVersionError&, const PayloadVersionError&) = default;
};

// The package's manifest (app.json at its root): what the bundle identifier and version are on macOS.
struct PackageManifest {
    QString id;
    QString version; // as written; may be absent or not text, then empty with versionIsText false
    bool versionIsText = false;
};
// Nothing when the data is not a JSON object.
std::optional<PackageManifest> readManifest(const QByteArray& data);

// The manifest's version must be exactly the accepted one (as text, both trimmed) and newer than the
// running version.
std::optional<PayloadVersionError> verifyPayloadVersion(const std::optional<PackageManifest>& manifest,
                                                        const QString& expected, const QString& current);

// Why a package's signature was not accepted.
struct SignatureCheckFailure {
    enum class Kind { codeUnreadable, requirementInvalid, validationFailed };
    Kind kind = Kind::validationFailed;
    std::optional<QString> message;

    // The user's text (without the "not changed" sentence the installer adds).
    QString errorDescription() const;
};

// The public keys built into the app (raw 32-byte Ed25519 keys).
QList<QByteArray> builtInPublicKeys();
// A detached Ed25519 signature (64 raw bytes) of the whole file, checked against each key. Blocking:
// reads the file.
std::optional<SignatureCheckFailure> verifySignature(const QString& packagePath, const QByteArray& signature,
                                                     const QList<QByteArray>& publicKeys);
// Frees what the check left on this thread (a refused signature's error state); for pool threads, which can
// outlive the leak check at exit.
void releaseThreadState();

// Whether this process can create, rename and remove entries beside and inside the install folder.
bool canWriteInstallFolder(const QString& folder);

} // namespace quorlai::UpdateVerification
