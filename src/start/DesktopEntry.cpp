/*
 * Works out where an installed copy's desktop entry would lie, and returns that path when it
 * exists.
 */
#include "start/DesktopEntry.h"

#include "platform/BuildValues.h"

#include <QDir>
#include <QFileInfo>

namespace quorlai {

QString installedDesktopEntry(const QString& executablePath) {
    const QString prefix = QFileInfo(executablePath).absolutePath() + QStringLiteral("/..");
    // With the program at /usr/bin/app, cleanPath turns /usr/bin/../share/applications into
    // /usr/share/applications.
    const QString path = QDir::cleanPath(prefix + QStringLiteral("/share/applications/") +
                                         QLatin1String(QUORLAI_BUILD_BUNDLE_ID) + QStringLiteral(".desktop"));
    return QFileInfo::exists(path) ? path : QString();
}

} // namespace quorlai
