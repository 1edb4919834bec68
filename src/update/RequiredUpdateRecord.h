#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorlai {

// A pending update that the service has made mandatory.
struct RequiredUpdateRecord {
    QString latestVersion;
    QString downloadURL;
    std::optional<QString> releaseNotes;

    // JSON with the keys latestVersion, downloadURL and releaseNotes (left out when absent).
    QByteArray encoded() const;
    static std::optional<RequiredUpdateRecord> decode(const QByteArray& data);

    friend bool operator==(const RequiredUpdateRecord&, const RequiredUpdateRecord&) = default;
};

// Whether `candidate` is a later version than `reference`: dotted whole numbers compared part by part,
// missing parts read as 0. An unreadable text on either side is never newer.
bool isNewerVersion(const QString& candidate, const QString& reference);

} // namespace quorlai
