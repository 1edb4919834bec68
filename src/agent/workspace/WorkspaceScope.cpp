/*
 * Turns path texts into absolute paths with their links resolved, and tests whether they lie
 * within one root folder. A tool argument is first made absolute, then followed link by link
 * through the file system, and only the outcome is compared with the root; a failure is thrown as
 * a WorkspaceScopeError. The root passes through the same link resolution when the scope is built,
 * so both sides of the comparison have the same form. The normalizing and containment helpers work
 * on text alone and do not touch the disk.
 */
#include "agent/workspace/WorkspaceScope.h"

#include "base/Text.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <climits>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorlai {

namespace {

// Enough for any sane chain of links; a loop stops here instead of spinning.
constexpr int kMaxLinkHops = 40;

QString quotedPath(const QString& path) {
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and "/" gives an empty list, which
// joinAbsolute turns back into "/".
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
                .arg(quotedPath(path))};
}

WorkspaceScopeError WorkspaceScopeError::notFound(const QString& path) {
    return {Kind::notFound, path, 0, QStringLiteral("No such file or directory: %1.").arg(quotedPath(path))};
}

WorkspaceScopeError WorkspaceScopeError::notAFile(const QString& path) {
    return {Kind::notAFile, path, 0, QStringLiteral("%1 is not a regular file.").arg(quotedPath(path))};
}

WorkspaceScopeError WorkspaceScopeError::notADirectory(const QString& path) {
    return {Kind::notADirectory, path, 0, QStringLiteral("%1 is not a directory.").arg(quotedPath(path))};
}

// `limit` is in bytes and the sentence shows it in units of 1024: 262144 reads as 256KB.
WorkspaceScopeError WorkspaceScopeError::tooLarge(const QString& path, qint64 limit) {
    return {Kind::tooLarge, path, limit,
            QStringLiteral("%1 is larger than the %2KB read limit. Read a specific line range instead.")
                .arg(quotedPath(path), QString::number(limit / 1024))};
}

WorkspaceScopeError WorkspaceScopeError::notUTF8(const QString& path) {
    return {Kind::notUTF8, path, 0,
            QStringLiteral("%1 is not valid UTF-8 text and cannot be read as source.").arg(quotedPath(path))};
}

WorkspaceScopeError WorkspaceScopeError::linkLoop(const QString& path) {
    return {Kind::linkLoop, path, 0,
            QStringLiteral("Path %1 cannot be resolved: it leads through a loop of symbolic links.")
                .arg(quotedPath(path))};
}

WorkspaceScopeError WorkspaceScopeError::noWorkspaceOpen() {
    return {Kind::noWorkspaceOpen, QString(), 0,
            QStringLiteral("No project folder is open. Ask the user to open one first.")};
}

QString lexicallyNormal(const QString& path) {
    if (path.startsWith(QLatin1Char('/')))
        return standardizedPath(path);
    std::vector<QString> kept;
    for (const QString& part : splitComponents(path)) {
        if (part == QLatin1String("."))
            continue;
        // A ".." removes only a real name before it. "../a/../b" becomes "../b", while "../.."
        // stays whole because its first ".." has nothing to cancel.
        if (part == QLatin1String("..") && !kept.empty() && kept.back() != QLatin1String("..")) {
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    QStringList parts;
    for (const QString& part : kept)
        parts.append(part);
    return parts.join(QLatin1Char('/'));
}

QString standardizedPath(const QString& absolutePath) {
    std::vector<QString> kept;
    for (const QString& part : splitComponents(absolutePath)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Above the root there is nothing to leave, so "/../a" becomes "/a".
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    return joinAbsolute(kept);
}

namespace {

// `path` is filled in even when `loop` is set: resolvingSymlinks uses it regardless, while
// WorkspaceScope::resolve throws instead.
struct LinkResolution {
    QString path;
    bool loop = false;
};

// Resolves the links of a standardized absolute path one component at a time, as the kernel does: a
// ".." inside a link's target leaves the folder the link led to, not the text written before it.
// The part that does not exist is kept as written. A loop (or an endless chain) is reported; with
// `keepUnresolvable` such a link, and one whose target does not exist, stays in the path as it is.
LinkResolution resolveLinks(const QString& absolutePath, bool keepUnresolvable) {
    // The ".." components of the given text are removed before any link is looked up, so
    // "/p/link/../x" is "/p/x" wherever the link leads. After this only link targets can bring in
    // a "..".
    std::vector<QString> pending = splitComponents(standardizedPath(absolutePath));
    std::reverse(pending.begin(), pending.end()); // a stack: the next component is at the back
    std::vector<QString> resolved;
    // `resolved` already ends with the component being examined, so that one is kept as well. The
    // result is standardized again because `pending` may hold ".." from a link's target.
    auto keepTheRest = [&] {
        QString path = joinAbsolute(resolved);
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            path += QLatin1Char('/') + *it;
        return standardizedPath(path);
    };
    // Counts links over the whole path, not per component; the 41st one is reported as a loop.
    int hops = 0;
    while (!pending.empty()) {
        const QString part = pending.back();
        pending.pop_back();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!resolved.empty())
                resolved.pop_back(); // everything in `resolved` is a real folder by now
            continue;
        }
        resolved.push_back(part);
        const QByteArray current = QFile::encodeName(joinAbsolute(resolved));
        // lstat describes the entry itself; stat would follow a link and hide that there is one.
        struct stat info {};
        if (::lstat(current.constData(), &info) != 0)
            return {keepTheRest(), false}; // the rest does not exist (yet): keep it as written
        if (!S_ISLNK(info.st_mode))
            continue;
        struct stat target {};
        // stat follows the whole chain, so it fails for a missing target as well as for a loop.
        // errno tells them apart and must be read before another call can change it.
        const bool unresolvable = ::stat(current.constData(), &target) != 0;
        const bool loop = ++hops > kMaxLinkHops || (unresolvable && errno == ELOOP);
        // A link "/p/l" to a missing "new.txt" stays "/p/l" with `keepUnresolvable`. Without it
        // the target is followed, and the lstat that fails on "new.txt" then returns "/p/new.txt".
        if (loop || (unresolvable && keepUnresolvable))
            return {keepTheRest(), loop};
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t length = ::readlink(current.constData(), buffer.data(), PATH_MAX);
        if (length <= 0)
            continue;
        // readlink writes no terminating NUL, so the text is bounded by the returned length.
        const QString text = QFile::decodeName(QByteArray(buffer.data(), length));
        // The link's own name gives way to its target, which starts from the folder holding the
        // link, or from "/" when absolute. For "/p/a" leading to "../q", `resolved` holds "p", the
        // ".." removes it, and the result is "/q".
        resolved.pop_back();
        if (text.startsWith(QLatin1Char('/')))
            resolved.clear();
        // The target's components come next, in front of what is left.
        const std::vector<QString> targetParts = splitComponents(text);
        // Pushed last to first, so that the target's first component is on top of the stack.
        for (auto it = targetParts.rbegin(); it != targetParts.rend(); ++it)
            pending.push_back(*it);
    }
    return {joinAbsolute(resolved), false};
}

} // namespace

QString resolvingSymlinks(const QString& absolutePath) {
    return resolveLinks(absolutePath, true).path;
}

QString expandingTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // For "~dev/src" the slash is at 4, which gives the user "dev" and the rest "/src". Without a
    // slash, the length -1 takes everything after the tilde.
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
    // Avoids a doubled slash, for instance when the home folder is "/".
    if (home.endsWith(QLatin1Char('/')) && rest.startsWith(QLatin1Char('/')))
        home.chop(1);
    return home + rest;
}

QStringList pathComponents(const QString& path) {
    QStringList components;
    // Keeps absolute and relative paths apart: "/a" and "a" would otherwise split into equal
    // lists.
    if (path.startsWith(QLatin1Char('/')))
        components.append(QStringLiteral("/"));
    for (const QString& part : splitComponents(path))
        components.append(part);
    return components;
}

// Comparing components rather than text keeps "/p/app2" out of "/p/app", although one text begins
// with the other.
bool pathIsWithin(const QString& candidate, const QString& root) {
    if (candidate == root)
        return true;
    const QStringList candidateParts = pathComponents(lexicallyNormal(candidate));
    const QStringList rootParts = pathComponents(lexicallyNormal(root));
    if (candidateParts == rootParts)
        return true;
    // Equal lists were accepted above, so a candidate of the same length lies elsewhere. This also
    // keeps the index below within both lists.
    if (rootParts.size() >= candidateParts.size())
        return false;
    for (qsizetype i = 0; i < rootParts.size(); ++i) {
        if (candidateParts[i] != rootParts[i])
            return false;
    }
    // Only a relative candidate can still climb out of a relative root here.
    return !candidateParts.mid(rootParts.size()).contains(QStringLiteral(".."));
}

// A relative root is completed with the current folder once, here; a later change of that folder
// does not move the scope.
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
    // A link whose target is missing is judged by that target: writing through it would create it.
    const LinkResolution resolved = resolveLinks(candidate, false);
    // Tested before containment, because the path of a loop still holds an unresolved link and its
    // place says nothing about where it leads.
    if (resolved.loop)
        throw WorkspaceScopeError::linkLoop(path);
    // The resolved path is judged, not the text. With root "/p" and a link "/p/l" to "/data", the
    // argument "l/x" resolves to "/data/x" and throws.
    if (!pathIsWithin(resolved.path, m_root))
        throw WorkspaceScopeError::escapesWorkspace(path);
    return resolved.path;
}

// Does not throw for a path outside the root. A link inside the project whose target is missing is
// shown under its own name, since resolvingSymlinks keeps it.
QString WorkspaceScope::relativePath(const QString& absolutePath) const {
    const QString resolved = resolvingSymlinks(absolutePath);
    if (!pathIsWithin(resolved, m_root))
        return resolved;
    if (resolved == m_root)
        return QStringLiteral(".");
    const QStringList parts = pathComponents(resolved);
    // The root "/p/app" has three components, "/", "p" and "app"; dropping three from
    // "/p/app/src/a.c" leaves "src/a.c".
    return parts.mid(pathComponents(m_root).size()).join(QLatin1Char('/'));
}

} // namespace quorlai
