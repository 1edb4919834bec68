#pragma once

#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace quorlai::test {

inline void makeLink(const QString& target, const QString& link) {
    QDir().mkpath(QFileInfo(link).absolutePath());
    QFile::link(target, link);
}

} // namespace quorlai::test
