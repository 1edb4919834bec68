#include "agent/process/NeutralFolder.h"

#include "agent/workspace/WorkspaceScope.h"
#include "platform/AppDataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <stdlib.h>

namespace quorlai {
namespace {

bool insideAny(const QString& folder, const QStringList& roots) {
    const QString resolved = resolvedFolderPath(folder);
    for (const QString& root : roots) {
        if (!root.isEmpty() && pathIsWithin(resolved, resolvedFolderPath(root)))
            return true;
    }
    return false;
}

// Read and search only: nothing is meant to be written there, not even by accident.
bool makeEmptyFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
}

} // namespace

QString neutralWorkingFolder(const QStringList& avoid) {
    static std::mutex mutex;
    static QString made;
    static QString temporary;
    std::lock_guard lock(mutex);
    if (made.isEmpty() || !QFileInfo(made).isDir()) {
        const QString folder = appDataDirectory() + QStringLiteral("/empty");
        if (makeEmptyFolder(folder))
            made = folder;
    }
    if (!made.isEmpty() && !insideAny(made, avoid))
        return made;
    // The app's data folder lies in a project (or cannot be made): a private folder of our own.
    if (temporary.isEmpty() || !QFileInfo(temporary).isDir() || insideAny(temporary, avoid)) {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quorlai-empty-XXXXXX"));
        if (::mkdtemp(pattern.data()) && makeEmptyFolder(QFile::decodeName(pattern)))
            temporary = QFile::decodeName(pattern);
    }
    return temporary.isEmpty() ? QStringLiteral("/") : temporary;
}

} // namespace quorlai
