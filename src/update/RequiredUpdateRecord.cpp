#include "update/RequiredUpdateRecord.h"

#include "base/Text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <vector>

namespace quorlai {
namespace {

std::optional<std::vector<qint64>> versionParts(const QString& text) {
    std::vector<qint64> parts;
    for (const QString& part : text::trimmed(text).split(u'.')) {
        if (part.isEmpty())
            return std::nullopt;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        parts.push_back(value);
    }
    return parts;
}

} // namespace

QByteArray RequiredUpdateRecord::encoded() const {
    QJsonObject object{{QStringLiteral("latestVersion"), latestVersion},
                       {QStringLiteral("downloadURL"), downloadURL}};
    if (releaseNotes)
        object.insert(QStringLiteral("releaseNotes"), *releaseNotes);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<RequiredUpdateRecord> RequiredUpdateRecord::decode(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("latestVersion"));
    const QJsonValue url = object.value(QStringLiteral("downloadURL"));
    const QJsonValue notes = object.value(QStringLiteral("releaseNotes"));
    if (!version.isString() || !url.isString() ||
        !(notes.isUndefined() || notes.isNull() || notes.isString()))
        return std::nullopt;
    RequiredUpdateRecord record{version.toString(), url.toString(), std::nullopt};
    if (notes.isString())
        record.releaseNotes = notes.toString();
    return record;
}

bool isNewerVersion(const QString& candidate, const QString& reference) {
    const auto a = versionParts(candidate);
    const auto b = versionParts(reference);
    if (!a || !b)
        return false;
    const std::size_t length = std::max(a->size(), b->size());
    for (std::size_t i = 0; i < length; ++i) {
        const qint64 x = i < a->size() ? (*a)[i] : 0;
        const qint64 y = i < b->size() ? (*b)[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

} // namespace quorlai
