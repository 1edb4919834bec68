/*
 * Works out where the app keeps its data, and derives stable keys and random names as hex text.
 * projectKey hashes what resolvedFolderPath returns, so a folder reached through a symbolic link
 * gets the same key as the folder itself.
 */
#include "platform/AppDataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace quorlai {

QString appDataDirectory() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without this an empty location would put the sessions file directly under the root.
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/dezodar-ivivi-radira");
    return folder;
}

QString codingSessionsFile() {
    return appDataDirectory() + QStringLiteral("/coding-sessions.json");
}

QString resolvedFolderPath(const QString& path) {
    QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // Resolve the longest leading part that exists, then put the rest back.
    QString existing = clean;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            existing = QStringLiteral("/");
            rest = clean.mid(1);
            break;
        }
        // With only /home/a existing, /home/a/x/y gives rest "y", then "x/y", and the loop stops
        // at /home/a.
        rest = existing.mid(slash + 1) + (rest.isEmpty() ? QString() : QStringLiteral("/") + rest);
        existing = existing.left(slash);
    }
    // canonicalFilePath is empty for a path that does not exist, for instance one removed since
    // the loop's check.
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    if (rest.isEmpty())
        return canonical;
    // The root already ends in a slash; adding another would give "//x".
    return canonical == QLatin1String("/") ? canonical + rest : canonical + QLatin1Char('/') + rest;
}

QString projectKey(const QString& folder) {
    const QByteArray digest =
        QCryptographicHash::hash(resolvedFolderPath(folder).toUtf8(), QCryptographicHash::Sha256);
    return digestHexString(digest).left(12);
}

QString digestHexString(const QByteArray& digest) {
    return QString::fromLatin1(digest.toHex());
}

QString randomHex(int byteCount) {
    // A negative count gives an empty text.
    QByteArray bytes(qMax(0, byteCount), Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

} // namespace quorlai
