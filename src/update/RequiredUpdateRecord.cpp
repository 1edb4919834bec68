/*
 * Writes a mandatory update as compact JSON and reads it back, giving nothing for malformed JSON
 * or fields of the wrong type.
 */
#include "update/RequiredUpdateRecord.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quorlai {

QByteArray RequiredUpdateRecord::encoded() const {
    QJsonObject object{{QStringLiteral("latestVersion"), latestVersion},
                       {QStringLiteral("downloadURL"), downloadURL}};
    // Notes that are present but empty are still written, so absent and empty remain distinct
    // after a round trip.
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
    // A missing version or address reads as undefined and is refused. Null notes are accepted as
    // absent, although encoded() leaves the key out instead.
    if (!version.isString() || !url.isString() ||
        !(notes.isUndefined() || notes.isNull() || notes.isString()))
        return std::nullopt;
    RequiredUpdateRecord record{version.toString(), url.toString(), std::nullopt};
    if (notes.isString())
        record.releaseNotes = notes.toString();
    return record;
}

} // namespace quorlai
