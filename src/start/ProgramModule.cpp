#include "start/ProgramModule.h"

#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace quorlai {

QLibrary* loadProgramModule(const QString& fileName, QString* error) {
    const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    QStringList tried;
    for (const QString& path :
         {folder + QStringLiteral("/../lib/quorlai/") + fileName, folder + QStringLiteral("/lib/") + fileName}) {
        if (!QFileInfo::exists(path))
            continue;
        auto* library = new QLibrary(path);
        library->setLoadHints(QLibrary::PreventUnloadHint);
        if (library->load())
            return library;
        tried << library->errorString();
        delete library;
    }
    if (tried.isEmpty())
        tried << QStringLiteral("%1 is not installed beside %2").arg(fileName, folder);
    *error = tried.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace quorlai
