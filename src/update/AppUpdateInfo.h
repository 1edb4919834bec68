#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorlai {

// The update check's reply: exactly these keys, each of its type; releaseNotes may be absent or null.
struct AppUpdateInfo {
    QString latestVersion;
    QString downloadURL;
    std::optional<QString> releaseNotes;
    bool isRequired = false;

    // Nothing when a required key is missing or of another type.
    static std::optional<AppUpdateInfo> decode(const QByteArray& body);
};

} // namespace quorlai
