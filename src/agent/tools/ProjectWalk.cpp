#include "agent/tools/ProjectWalk.h"

#include <QDir>
#include <QFileInfo>
#include <vector>

namespace quorlai {

void walkProjectFiles(const WorkspaceScope& scope, const IgnoreRules& rules,
                      const ProjectFileVisitor& visit) {
    struct Folder {
        QString path;
        QString relativePath; // empty for the root
    };
    std::vector<Folder> stack{{scope.root(), QString()}};
    while (!stack.empty()) {
        const Folder folder = stack.back();
        stack.pop_back();
        const QDir dir(folder.path);
        if (!dir.isReadable())
            continue;
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
        for (const QFileInfo& entry : entries) {
            const QString path = folder.path + QLatin1Char('/') + entry.fileName();
            QString relativePath = folder.relativePath.isEmpty()
                                       ? entry.fileName()
                                       : folder.relativePath + QLatin1Char('/') + entry.fileName();
            bool isDirectory = entry.isDir() && !entry.isSymLink();
            if (entry.isSymLink()) {
                const QString target = resolvingSymlinks(path);
                if (!pathIsWithin(target, scope.root()) || QFileInfo(target).isDir())
                    continue;
                relativePath = scope.relativePath(target);
                isDirectory = false;
            }
            if (rules.isIgnored(relativePath, isDirectory))
                continue;
            if (isDirectory) {
                stack.push_back({path, relativePath});
                continue;
            }
            if (!visit(path, relativePath))
                return;
        }
    }
}

} // namespace quorlai
