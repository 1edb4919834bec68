/*
 * Remembers which project paths are trusted, each with one fingerprint, and mirrors that map to a
 * JSON file. The constructor fills the map from the file, and later questions are answered from
 * memory alone. Trusting or withdrawing changes the map under the mutex, then writes a copy of it
 * after the lock is released. A project's fingerprint is compared as a whole, so a changed byte in
 * a hashed file ends the match until trust is given again.
 */
#include "agent/config/ProjectTrustStore.h"

#include "agent/config/ProjectConfig.h"
#include "platform/AppDataFolder.h"
#include "base/FileWrite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

namespace quorlai {
namespace {

// Both constants only need to stay the same from build to build.
constexpr char kLengthSeparator = ':';
constexpr const char* kAbsentMarker = "ABSENT";

// Hashes the name, then the length, a separator and the content. Bytes "{}" for hooks.json feed
// "hooks.json2:{}", an empty file "hooks.json0:" and a missing one "hooks.jsonABSENT". The length
// marks where the content ends, so moving bytes from one file into the next changes the hash.
void addFile(QCryptographicHash& hash, const char* name, const std::optional<QByteArray>& bytes) {
    hash.addData(QByteArrayView(name));
    if (bytes) {
        hash.addData(QByteArray::number(bytes->size()));
        hash.addData(QByteArrayView(&kLengthSeparator, 1));
        hash.addData(*bytes);
    } else {
        hash.addData(QByteArrayView(kAbsentMarker));
    }
}

} // namespace

ProjectTrustStore::ProjectTrustStore(QString fileURL) : m_fileURL(std::move(fileURL)) {
    // No lock is needed here, as no other thread can reach the object during construction.
    m_entries = load();
}

QString ProjectTrustStore::defaultFileURL() {
    // Computed here rather than through appDataDirectory(): trust must never land in a test
    // substitute folder, nor a test's trust in the real one.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/dezodar-ivivi-radira");
    return folder + QStringLiteral("/project-trust.json");
}

bool ProjectTrustStore::isTrusted(const ProjectConfig& config, const QString& projectPath) const {
    // Only the project's own hooks and servers count, so a project without them passes before the
    // map is consulted, even after its trust was withdrawn.
    if (config.projectHooks().empty() && config.projectMCPServers().empty())
        return true;
    const std::lock_guard guard(m_lock);
    const auto it = m_entries.find(projectPath);
    return it != m_entries.end() && it->second == config.projectFingerprint;
}

void ProjectTrustStore::trust(const QString& projectPath, const QString& fingerprint) {
    std::map<QString, QString> copy;
    {
        const std::lock_guard guard(m_lock);
        m_entries.insert_or_assign(projectPath, fingerprint);
        // Fresh trust covers the earlier changes, so they are no longer reported by
        // changesSinceTrust().
        m_changes.erase(projectPath);
        copy = m_entries;
    }
    // The copy lets the slow file write run without the lock, so isTrusted() in another thread
    // need not wait for the disk.
    save(copy);
}

void ProjectTrustStore::withdrawTrust(const QString& projectPath, const QString& change) {
    std::map<QString, QString> copy;
    bool trusted = false;
    {
        const std::lock_guard guard(m_lock);
        // The change is noted even when the project has no trusted entry; operator[] starts an
        // empty list for the first one.
        QStringList& changes = m_changes[projectPath];
        if (!changes.contains(change))
            changes.append(change);
        // erase() returns 0 or 1 here, so the file is rewritten only when an entry really went; a
        // second withdrawal in a row just adds its change.
        trusted = m_entries.erase(projectPath) > 0;
        copy = m_entries;
    }
    if (trusted)
        save(copy);
}

QStringList ProjectTrustStore::changesSinceTrust(const QString& projectPath) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_changes.find(projectPath);
    return found == m_changes.end() ? QStringList() : found->second;
}

std::map<QString, QString> ProjectTrustStore::load() const {
    QFile file(m_fileURL);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const nlohmann::json json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                                      nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // ends here too.
    if (!json.is_object())
        return {};
    std::map<QString, QString> entries;
    for (const auto& [key, value] : json.items()) {
        // One value of another type makes the whole file count as unusable.
        if (!value.is_string())
            return {};
        entries.emplace(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return entries;
}

void ProjectTrustStore::save(const std::map<QString, QString>& entries) const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [path, fingerprint] : entries)
        json[path.toStdString()] = fingerprint.toStdString();
    // By default dump() throws on invalid UTF-8; the replace handler substitutes a replacement
    // character instead.
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The list of trusted project paths is the user's own business.
    const FileWriteResult result = writeFileAtomically(m_fileURL, QByteArray::fromStdString(text), true);
    if (!result.ok())
        qWarning("ProjectTrustStore: %s not saved: %s", qPrintable(m_fileURL), qPrintable(result.detail));
}

QString ProjectTrustStore::fingerprint(const std::optional<QByteArray>& hooksJSON,
                                       const std::optional<QByteArray>& mcpJSON,
                                       const QStringList& namedFilesDigests) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addFile(hash, "hooks.json", hooksJSON);
    addFile(hash, "mcp.json", mcpJSON);
    // The digests are hashed in list order, so the same ones in another order give another
    // fingerprint. Without any non-empty digest the result equals that of the two JSON files
    // alone.
    for (const QString& digest : namedFilesDigests) {
        if (!digest.isEmpty())
            addFile(hash, "named", digest.toLatin1());
    }
    return digestHexString(hash.result());
}

} // namespace quorlai
