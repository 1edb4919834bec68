/*
 * Turns the JSON body of an update check into a typed value, or into nothing when it is malformed.
 */
#include "update/AppUpdateInfo.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quorlai {

std::optional<AppUpdateInfo> AppUpdateInfo::decode(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("latestVersion"));
    const QJsonValue url = object.value(QStringLiteral("downloadURL"));
    const QJsonValue notes = object.value(QStringLiteral("releaseNotes"));
    const QJsonValue required = object.value(QStringLiteral("isRequired"));
    // A missing key reads as undefined and fails the type test like a wrong type does. Nothing is
    // converted, so isRequired given as 1 or "true" is refused.
    if (!version.isString() || !url.isString() || !required.isBool() ||
        !(notes.isUndefined() || notes.isNull() || notes.isString()))
        return std::nullopt;
    AppUpdateInfo info{version.toString(), url.toString(), std::nullopt, required.toBool()};
    if (notes.isString())
        info.releaseNotes = notes.toString();
    return info;
}

} // namespace quorlai
