#pragma once

#include "agent/history/CodingSessionSnapshot.h"
#include "base/FileWrite.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>

namespace quorlai {

// The whole of coding-sessions.json.
struct CodingSessionArchiveContents {
    int version = 1;
    QList<CodingSessionSnapshot> sessions;
    QMap<QString, QUuid> selectedSessionID; // project folder path -> selected session

    bool operator==(const CodingSessionArchiveContents&) const = default;
    static const CodingSessionArchiveContents& empty();

    nlohmann::json toJson() const;
    // Throws when anything required is missing or mistyped, or the version is not 1.
    static CodingSessionArchiveContents fromJson(const nlohmann::json& json);
};

// Where all local coding sessions are saved. Saving is atomic and the file is readable by its owner
// only (it holds transcripts and project paths). Main thread.
class CodingSessionArchive {
public:
    explicit CodingSessionArchive(std::optional<QString> fileURL = std::nullopt);
    static QString defaultFileURL();

    const QString& fileURL() const { return m_fileURL; }
    // Where an undecodable file is kept: ".bak", then ".bak.2" and so on, so no kept copy is replaced.
    QString backupFileURL(int number = 1) const;
    static constexpr int maxBackups = 20;

    // Writes version 1 with tool outputs shortened. A failed write leaves the old file as it was.
    FileWriteResult save(const CodingSessionArchiveContents& contents) const;
    void removeFile() const;

    // The account whose sessions the file holds, as a key of accountKey(); none for a file written
    // before accounts were told apart.
    std::optional<QString> owner() const;
    void setOwner(const QString& key) const;
    static QString accountKey(const QString& accountId);
    // Where the sessions of an account that is not signed in are kept.
    QString asideFileURL(const QString& key) const;
    // Moves the file aside under `from` and brings back what was set aside under `to` (if anything).
    void switchOwner(const QString& from, const QString& to) const;
    // The saved sessions; none when there is no usable file. A file that exists but does not decode is
    // copied to the first free backupFileURL() first (unless it is empty or a kept copy already holds
    // the same bytes), so the next save cannot destroy what it held.
    std::optional<CodingSessionArchiveContents> load() const;

private:
    void keepUndecodableCopy(const QByteArray& bytes) const;

    QString m_fileURL;
};

} // namespace quorlai
