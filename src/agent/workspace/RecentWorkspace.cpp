/*
 * Converts a list of recent projects to JSON bytes and back, keeping its order and shifting each
 * date between Unix milliseconds and seconds counted from 2001.
 */
#include "agent/workspace/RecentWorkspace.h"

#include <QtGlobal>
#include <nlohmann/json.hpp>

namespace quorlai {

namespace {

// 2001-01-01T00:00:00Z in Unix seconds.
constexpr qint64 kReferenceDateOffset = 978307200;

} // namespace

QByteArray RecentWorkspace::encodeList(const QList<RecentWorkspace>& recents) {
    nlohmann::json array = nlohmann::json::array();
    for (const RecentWorkspace& recent : recents) {
        // Milliseconds survive as a fraction: 978307201500 becomes 1.5.
        const double seconds = static_cast<double>(recent.lastOpened.toMSecsSinceEpoch()) / 1000.0 -
                               static_cast<double>(kReferenceDateOffset);
        array.push_back(nlohmann::json{{"path", recent.path.toStdString()}, {"lastOpened", seconds}});
    }
    return QByteArray::fromStdString(array.dump());
}

std::optional<QList<RecentWorkspace>> RecentWorkspace::decodeList(const QByteArray& bytes) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so fails the next test.
    const nlohmann::json json =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!json.is_array())
        return std::nullopt;
    QList<RecentWorkspace> result;
    for (const nlohmann::json& entry : json) {
        // One bad entry rejects the whole list, while an empty array decodes to an empty list.
        if (!entry.is_object())
            return std::nullopt;
        const auto path = entry.find("path");
        const auto lastOpened = entry.find("lastOpened");
        if (path == entry.end() || !path->is_string() || lastOpened == entry.end() ||
            !lastOpened->is_number())
            return std::nullopt;
        // Integers are accepted as well as fractions; 0 gives the first moment of 2001 in UTC.
        const double seconds = lastOpened->get<double>() + static_cast<double>(kReferenceDateOffset);
        result.append({QString::fromStdString(path->get<std::string>()),
                       QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC)});
    }
    return result;
}

} // namespace quorlai
