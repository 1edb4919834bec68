#include "agent/workspace/WorkspaceScope.h"

#include "base/Text.h"

#include <QDir>
#include <QFile>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorlai {

namespace {

// Enough for any sane chain of links; a loop stops here instead of spinning.
constexpr int kMaxLinkHops = 40;

QString quoted(const QString& path) {
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

std::vector<QString> splitComponents(const QString& path) {
    std::vector<QString> parts;
    for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        parts.push_back(piece);
    return parts;
}

QString joinAbsolute(const std::vector<QString>& parts) {
    QString result;
    for (const QString& part : parts)
        result += QLatin1Char('/') + part;
    return result.isEmpty() ? QStringLiteral("/") : result;
}

} // namespace

WorkspaceScopeError WorkspaceScopeError::escapesWorkspace(const QString& path) {
    return {Kind::escapesWorkspace, path, 0,
            QStringLiteral("Path %1 is outside the open project folder and cannot be accessed.")
                .arg(quoted(path))};
}

WorkspaceScopeError WorkspaceScopeError::notFound(const QString& path) {
    return {Kind::notFound, path, 0, QStringLiteral("No such file or directory: %1.").arg(quoted(path))};
}

WorkspaceScopeError WorkspaceScopeError::notAFile(const QString& path) {
    return {Kind::notAFile, path, 0, QStringLiteral("%1 is not a regular file.").arg(quoted(path))};
}

WorkspaceScopeError WorkspaceScopeError::notADirectory(const QString& path) {
    return {Kind::notADirectory, path, 0, QStringLiteral("%1 is not a directory.").arg(quoted(path))};
}

WorkspaceScopeError WorkspaceScopeError::tooLarge(const QString& path, qint64 limit) {
    return {Kind::tooLarge, path, limit,
            QStringLiteral("%1 is larger than the %2KB read limit. Read a specific line range instead.")
                .arg(quoted(path), QString::number(limit / 1024))};
}

WorkspaceScopeError WorkspaceScopeError::notUTF8(const QString& path) {
    return {Kind::notUTF8, path, 0,
            QStringLiteral("%1 is not valid UTF-8 text and cannot be read as source.").arg(quoted(path))};
}

WorkspaceScopeError WorkspaceScopeError::noWorkspaceOpen() {
    return {Kind::noWorkspaceOpen, QString(), 0,
            QStringLiteral("No project folder is open. Ask the user to open one first.")};
}

QString standardizedPath(const QString& absolutePath) {
    std::vector<QString> kept;
    for (const QString& part : splitComponents(absolutePath)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    return joinAbsolute(kept);
}

QString resolvingSymlinks(const QString& absolutePath) {
    std::vector<QString> pending = splitComponents(standardizedPath(absolutePath));
    std::reverse(pending.begin(), pending.end()); // a stack: the next component is at the back
    std::vector<QString> resolved;
    int hops = 0;
    while (!pending.empty()) {
        QString part = pending.back();
        pending.pop_back();
        if (part == QLatin1String(".."))
            continue; // cannot occur after standardization; a link target's ".." is handled below
        resolved.push_back(part);
        const QByteArray current = QFile::encodeName(joinAbsolute(resolved));
        struct stat info {};
        if (::lstat(current.constData(), &info) != 0) {
            // The rest does not exist (yet): keep it as written.
            while (!pending.empty()) {
                resolved.push_back(pending.back());
                pending.pop_back();
            }
            break;
        }
        if (!S_ISLNK(info.st_mode))
            continue;
        if (++hops > kMaxLinkHops)
            break;
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t length = ::readlink(current.constData(), buffer.data(), PATH_MAX);
        if (length <= 0)
            continue;
        const QString target = QFile::decodeName(QByteArray(buffer.data(), length));
        resolved.pop_back();
        QString base =
            target.startsWith(QLatin1Char('/')) ? target : joinAbsolute(resolved) + QLatin1Char('/') + target;
        // Put the link's target in front of what is left, then start over from the root.
        QString rest;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            rest += QLatin1Char('/') + *it;
        pending = splitComponents(standardizedPath(base + rest));
        std::reverse(pending.begin(), pending.end());
        resolved.clear();
    }
    return joinAbsolute(resolved);
}

QString expandingTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    QString home;
    if (user.isEmpty()) {
        home = QDir::homePath();
    } else {
        const QByteArray name = user.toUtf8();
        if (const passwd* entry = ::getpwnam(name.constData()))
            home = QFile::decodeName(entry->pw_dir);
        else
            return path; // an unknown user leaves the text as it is
    }
    if (home.endsWith(QLatin1Char('/')) && rest.startsWith(QLatin1Char('/')))
        home.chop(1);
    return home + rest;
}

QStringList pathComponents(const QString& path) {
    QStringList components;
    if (path.startsWith(QLatin1Char('/')))
        components.append(QStringLiteral("/"));
    for (const QString& part : splitComponents(path))
        components.append(part);
    return components;
}

bool pathIsWithin(const QString& candidate, const QString& root) {
    if (candidate == root)
        return true;
    const QStringList candidateParts = pathComponents(candidate);
    const QStringList rootParts = pathComponents(root);
    if (rootParts.size() >= candidateParts.size())
        return false;
    for (qsizetype i = 0; i < rootParts.size(); ++i) {
        if (candidateParts[i] != rootParts[i])
            return false;
    }
    return true;
}

WorkspaceScope::WorkspaceScope(const QString& root)
    : m_root(resolvingSymlinks(
          root.startsWith(QLatin1Char('/')) ? root : QDir::currentPath() + QLatin1Char('/') + root)) {}

QString WorkspaceScope::resolve(const QString& path) const {
    const QString trimmedPath = text::trimmed(path);
    QString candidate;
    if (trimmedPath.isEmpty() || trimmedPath == QLatin1String("."))
        candidate = m_root;
    else if (trimmedPath.startsWith(QLatin1Char('/')))
        candidate = trimmedPath;
    else if (trimmedPath.startsWith(QLatin1Char('~')))
        candidate = expandingTilde(trimmedPath);
    else
        candidate = m_root + QLatin1Char('/') + trimmedPath;
    if (!candidate.startsWith(QLatin1Char('/'))) // "~unknown/x" stays relative to the project
        candidate = m_root + QLatin1Char('/') + candidate;
    const QString resolved = resolvingSymlinks(candidate);
    if (!pathIsWithin(resolved, m_root))
        throw WorkspaceScopeError::escapesWorkspace(path);
    return resolved;
}

QString WorkspaceScope::relativePath(const QString& absolutePath) const {
    const QString resolved = resolvingSymlinks(absolutePath);
    if (!pathIsWithin(resolved, m_root))
        return resolved;
    if (resolved == m_root)
        return QStringLiteral(".");
    const QStringList parts = pathComponents(resolved);
    return parts.mid(pathComponents(m_root).size()).join(QLatin1Char('/'));
}

} // namespace quorlai
