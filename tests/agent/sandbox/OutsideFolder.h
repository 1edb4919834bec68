#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quorlai::test {

// A fresh folder that a sandboxed command sees but may not write. Next to the test program unless the
// build lies in a temporary folder (the sandbox has a private one) or in /run (private too); then a
// system folder we can write.
inline QString makeOutsideFolder(const QString& name) {
    const auto outOfSight = [](const QString& path) {
        for (const char* place : {"/tmp", "/var/tmp", "/run", "/var/run"}) {
            const QString root = QString::fromLatin1(place);
            if (path == root || path.startsWith(root + QLatin1Char('/')))
                return true;
        }
        return false;
    };
    const QString suffix = QLatin1Char('/') + name + QString::number(QCoreApplication::applicationPid());
    for (const QString& base : {QCoreApplication::applicationDirPath(), QStringLiteral("/var/cache"),
                                QStringLiteral("/var/lib")}) {
        const QString canonical = QFileInfo(base).canonicalFilePath();
        if (canonical.isEmpty() || outOfSight(canonical))
            continue;
        if (QDir().mkpath(canonical + suffix))
            return canonical + suffix;
    }
    return {};
}

} // namespace quorlai::test
