#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quorlai::test {

// A fresh folder that no sandboxed command may write. Next to the test program unless the build lies
// in a temporary folder, which the sandbox always leaves writable; then a system folder we can write.
inline QString makeOutsideFolder(const QString& name) {
    const auto alwaysWritable = [](const QString& path) {
        for (const char* place : {"/tmp", "/var/tmp"}) {
            const QString root = QString::fromLatin1(place);
            if (path == root || path.startsWith(root + QLatin1Char('/')))
                return true;
        }
        return false;
    };
    const QString suffix = QLatin1Char('/') + name + QString::number(QCoreApplication::applicationPid());
    for (const QString& base : {QCoreApplication::applicationDirPath(), QStringLiteral("/run"),
                                QStringLiteral("/var/cache")}) {
        const QString canonical = QFileInfo(base).canonicalFilePath();
        if (canonical.isEmpty() || alwaysWritable(canonical))
            continue;
        if (QDir().mkpath(canonical + suffix))
            return canonical + suffix;
    }
    return {};
}

} // namespace quorlai::test
