/*
 * Stores all coding sessions as one JSON file and reads them back strictly: one bad session or
 * selection makes the whole file unusable. Saving goes through a shortened copy and an atomic
 * write; loading turns every decoding exception into "no sessions" after keeping a copy of the
 * bytes. A small ".account" file beside it names the owner, and switching owners renames session
 * files instead of rewriting them. The owner note and the session file are changed by separate
 * calls, so a caller that switches accounts has to do both.
 */
#include "agent/history/CodingSessionArchive.h"

#include "platform/AppDataFolder.h"
#include "base/FileWrite.h"

#include <QCryptographicHash>
#include <QFile>

namespace quorlai {

// One shared instance, built on first use and alive until the program ends, so the reference may
// be kept.
const CodingSessionArchiveContents& CodingSessionArchiveContents::empty() {
    static const CodingSessionArchiveContents contents;
    return contents;
}

nlohmann::json CodingSessionArchiveContents::toJson() const {
    // Starts as an explicit array, and the selection below as an explicit object, because a
    // default json value is null: with no sessions, fromJson() would then reject the file as
    // having wrong types.
    nlohmann::json sessionsJson = nlohmann::json::array();
    for (const CodingSessionSnapshot& session : sessions)
        sessionsJson.push_back(session.toJson());
    nlohmann::json selected = nlohmann::json::object();
    for (auto it = selectedSessionID.cbegin(); it != selectedSessionID.cend(); ++it)
        selected[it.key().toStdString()] = it.value().toString(QUuid::WithoutBraces).toUpper().toStdString();
    return {{"version", version}, {"sessions", sessionsJson}, {"selectedSessionID", selected}};
}

CodingSessionArchiveContents CodingSessionArchiveContents::fromJson(const nlohmann::json& json) {
    if (!json.is_object() || !json.contains("version") || !json.contains("sessions") ||
        !json.contains("selectedSessionID"))
        throw std::runtime_error("coding sessions: a required key is missing");
    const nlohmann::json& version = json.at("version");
    if (!version.is_number_integer() || version.get<int>() != 1)
        throw std::runtime_error("coding sessions: unknown version");
    const nlohmann::json& sessions = json.at("sessions");
    const nlohmann::json& selected = json.at("selectedSessionID");
    if (!sessions.is_array() || !selected.is_object())
        throw std::runtime_error("coding sessions: wrong types");
    CodingSessionArchiveContents contents;
    for (const nlohmann::json& session : sessions)
        contents.sessions.append(CodingSessionSnapshot::fromJson(session));
    // Unlike a session, a selection is not checked against the list: an id that matches no loaded
    // session is still accepted here.
    for (auto it = selected.begin(); it != selected.end(); ++it) {
        if (!it->is_string())
            throw std::runtime_error("coding sessions: a selected session is not a UUID");
        const QUuid id = QUuid::fromString(QString::fromStdString(it->get<std::string>()));
        if (id.isNull())
            throw std::runtime_error("coding sessions: a selected session is not a UUID");
        contents.selectedSessionID.insert(QString::fromStdString(it.key()), id);
    }
    return contents;
}

CodingSessionArchive::CodingSessionArchive(std::optional<QString> fileURL)
    : m_fileURL(fileURL ? *fileURL : defaultFileURL()) {}

QString CodingSessionArchive::defaultFileURL() {
    return codingSessionsFile();
}

// Works on a copy, so the shortened tool outputs reach the file but never the caller's sessions.
FileWriteResult CodingSessionArchive::save(const CodingSessionArchiveContents& contents) const {
    CodingSessionArchiveContents written;
    written.version = 1;
    written.selectedSessionID = contents.selectedSessionID;
    for (const CodingSessionSnapshot& session : contents.sessions)
        written.sessions.append(session.truncatedForArchive());
    QByteArray bytes;
    // Serializing can throw, for instance on a cost that is not finite or on text that is not
    // valid UTF-8. Nothing has been written by then, so the old file is still whole.
    try {
        bytes = QByteArray::fromStdString(written.toJson().dump());
    } catch (const std::exception& error) {
        qWarning("CodingSessionArchive: not saved: %s", error.what());
        return {FileWriteResult::Problem::other, QString::fromUtf8(error.what())};
    }
    // Owner-only: the file holds transcripts and project paths.
    FileWriteResult result = writeFileAtomically(m_fileURL, bytes, true);
    if (!result.ok())
        qWarning("CodingSessionArchive: %s not saved: %s", qPrintable(m_fileURL), qPrintable(result.detail));
    return result;
}

// Removes the session file alone; the ".account" note, the ".bak" copies and files set aside for
// other accounts stay.
void CodingSessionArchive::removeFile() const {
    QFile::remove(m_fileURL);
}

std::optional<QString> CodingSessionArchive::owner() const {
    QFile file(m_fileURL + QStringLiteral(".account"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Trimming takes off the line break that setOwner() adds. A blank file counts as no owner.
    const QString key = QString::fromLatin1(file.readAll()).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

void CodingSessionArchive::setOwner(const QString& key) const {
    const QString file = m_fileURL + QStringLiteral(".account");
    if (const FileWriteResult result = writeFileAtomically(file, key.toLatin1() + '\n', true); !result.ok())
        qWarning("CodingSessionArchive: %s not saved: %s", qPrintable(file), qPrintable(result.detail));
}

// The first 16 hex digits of the SHA-256 hash, which is 64 bits. The same id gives the same key
// each time, which is how switchOwner() finds an account's file again.
QString CodingSessionArchive::accountKey(const QString& accountId) {
    // A file-name-safe key; the id itself never becomes part of a path.
    return QString::fromLatin1(
        QCryptographicHash::hash(accountId.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// Puts the key before the extension: "coding-sessions.json" with key "ab12" becomes
// "coding-sessions.ab12.json". A name without ".json" gets the key and the extension appended.
QString CodingSessionArchive::asideFileURL(const QString& key) const {
    const QString suffix = QStringLiteral(".json");
    const QString base = m_fileURL.endsWith(suffix) ? m_fileURL.chopped(suffix.size()) : m_fileURL;
    return base + QLatin1Char('.') + key + suffix;
}

// Leaves the ".account" note alone; setOwner() records the new owner separately.
void CodingSessionArchive::switchOwner(const QString& from, const QString& to) const {
    const QString aside = asideFileURL(from);
    if (QFile::exists(m_fileURL)) {
        // QFile::rename() refuses to replace an existing file, so an older copy set aside under
        // the same key has to go first.
        QFile::remove(aside);
        if (!QFile::rename(m_fileURL, aside)) {
            qWarning("CodingSessionArchive: could not set %s aside", qPrintable(m_fileURL));
            // Stops here because the current file still holds the sessions of `from`, and those of
            // `to` must not be mixed up with them.
            return;
        }
    }
    // The main file name is free by now, as the rename needs. With nothing set aside for `to`, no
    // file is left and load() returns none.
    const QString back = asideFileURL(to);
    if (QFile::exists(back) && !QFile::rename(back, m_fileURL))
        qWarning("CodingSessionArchive: could not bring %s back", qPrintable(back));
}

std::optional<CodingSessionArchiveContents> CodingSessionArchive::load() const {
    QFile file(m_fileURL);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    try {
        return CodingSessionArchiveContents::fromJson(nlohmann::json::parse(bytes.toStdString()));
    } catch (const std::exception& error) {
        qWarning("CodingSessionArchive: %s could not be read (%s)", qPrintable(m_fileURL), error.what());
        // Copies the bytes already read, so the copy matches exactly what failed to decode.
        keepUndecodableCopy(bytes);
        return std::nullopt;
    }
}

QString CodingSessionArchive::backupFileURL(int number) const {
    return m_fileURL + QStringLiteral(".bak") +
           (number > 1 ? QLatin1Char('.') + QString::number(number) : QString());
}

void CodingSessionArchive::keepUndecodableCopy(const QByteArray& bytes) const {
    // An empty file holds nothing to keep, and a copy of it would take a backup's place.
    if (bytes.isEmpty())
        return;
    // Looks for the same bytes while searching for a free name, so loading one broken file again
    // and again takes up one backup only. A copy that differs or cannot be read is passed over.
    for (int number = 1; number <= maxBackups; ++number) {
        const QString name = backupFileURL(number);
        QFile backup(name);
        if (backup.exists()) {
            if (backup.open(QIODevice::ReadOnly) && backup.size() == bytes.size() &&
                backup.readAll() == bytes)
                return; // already kept
            continue;
        }
        // Created new, owner-only from the start; an existing copy is never opened for writing.
        if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            continue;
        // The flush brings out write errors still hidden in the buffer. A partial copy is removed,
        // since it would occupy a name without holding the full content.
        if (backup.write(bytes) != bytes.size() || !backup.flush()) {
            backup.close();
            backup.remove();
            qWarning("CodingSessionArchive: could not keep a copy as %s", qPrintable(name));
            return;
        }
        qWarning("CodingSessionArchive: kept the unreadable file as %s", qPrintable(name));
        return;
    }
    qWarning("CodingSessionArchive: %d unreadable copies are kept already; this one is not", maxBackups);
}

} // namespace quorlai
