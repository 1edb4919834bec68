#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace quorlai {

// A recently opened project folder. Stored as JSON {"path", "lastOpened"} with the date as seconds
// since 1 January 2001 UTC.
struct RecentWorkspace {
    QString path;
    QDateTime lastOpened;

    const QString& id() const { return path; }

    // The stored form of a list; decoding gives nothing for bytes that are not such a list.
    static QByteArray encodeList(const QList<RecentWorkspace>& recents);
    static std::optional<QList<RecentWorkspace>> decodeList(const QByteArray& bytes);

    friend bool operator==(const RecentWorkspace&, const RecentWorkspace&) = default;
};

} // namespace quorlai
