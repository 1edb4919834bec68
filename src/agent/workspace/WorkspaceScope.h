#pragma once

#include "base/Error.h"

#include <QString>
#include <QStringList>

namespace quorlai {

// The path and file errors of the agent's tools, each with the sentence the model reads.
class WorkspaceScopeError : public Error {
public:
    enum class Kind {
        escapesWorkspace,
        notFound,
        notAFile,
        notADirectory,
        tooLarge,
        notUTF8,
        noWorkspaceOpen,
        linkLoop
    };

    static WorkspaceScopeError escapesWorkspace(const QString& path);
    static WorkspaceScopeError notFound(const QString& path);
    static WorkspaceScopeError notAFile(const QString& path);
    static WorkspaceScopeError notADirectory(const QString& path);
    static WorkspaceScopeError tooLarge(const QString& path, qint64 limit);
    static WorkspaceScopeError notUTF8(const QString& path);
    static WorkspaceScopeError noWorkspaceOpen();
    static WorkspaceScopeError linkLoop(const QString& path);

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    qint64 limit() const { return m_limit; }
    const QString& errorDescription() const { return message(); }

    friend bool operator==(const WorkspaceScopeError& a, const WorkspaceScopeError& b) {
        return a.m_kind == b.m_kind && a.m_path == b.m_path && a.m_limit == b.m_limit;
    }

private:
    WorkspaceScopeError(Kind kind, QString path, qint64 limit, const QString& sentence)
        : Error(sentence), m_kind(kind), m_path(std::move(path)), m_limit(limit) {}

    Kind m_kind;
    QString m_path;
    qint64 m_limit = 0;
};

// The project folder that the user opened, seen as a boundary for the agent's tools. Paths are
// absolute path texts; the root is stored standardized and with its symbolic links resolved.
class WorkspaceScope {
public:
    explicit WorkspaceScope(const QString& root);

    const QString& root() const { return m_root; }
    const QString& id() const { return m_root; }

    // The absolute path a tool argument names, standardized and with its symbolic links resolved
    // (it need not exist; a link whose target is missing resolves to that target). Throws
    // WorkspaceScopeError::escapesWorkspace, or linkLoop for a path through a loop of links, with
    // the text as given.
    QString resolve(const QString& path) const;

    // "." for the root, the path below the root joined with "/" for anything inside, else the
    // standardized, resolved absolute path.
    QString relativePath(const QString& absolutePath) const;

    friend bool operator==(const WorkspaceScope& a, const WorkspaceScope& b) { return a.m_root == b.m_root; }

private:
    QString m_root;
};

// Whether `candidate` is `root` or lies below it, comparing whole path components exactly. Both
// paths lose their "." and ".." components first (lexically: links are not resolved here).
bool pathIsWithin(const QString& candidate, const QString& root);

// Removes "." and ".." components lexically; a relative path keeps the ".." it cannot remove.
QString lexicallyNormal(const QString& path);

// Removes ".", ".." and empty components of an absolute path, lexically.
QString standardizedPath(const QString& absolutePath);

// Standardizes an absolute path and resolves the symbolic links of the part of it that exists,
// a ".." in a link's target as the kernel does; the rest is kept as written. A link that cannot be
// resolved (its target is missing, or it leads through a loop) stays in the path with what follows
// it, so a caller's link test still sees a link there.
QString resolvingSymlinks(const QString& absolutePath);

// "~" and "~/..." become the home folder; "~user/..." the home folder of that user when known.
QString expandingTilde(const QString& path);

// The path split at "/" with the leading "/" as a component of its own, as the containment test
// compares them.
QStringList pathComponents(const QString& path);

} // namespace quorlai
