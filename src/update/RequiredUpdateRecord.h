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

} // namespace quorlai
