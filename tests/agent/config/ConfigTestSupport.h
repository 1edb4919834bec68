#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace quorlai::test {

// Writes `bytes` at `path`, creating the folders on the way.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

inline void makeLink(const QString& target, const QString& link) {
    QDir().mkpath(QFileInfo(link).absolutePath());
    QFile::link(target, link);
}

} // namespace quorlai::test
